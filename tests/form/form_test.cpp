// The form's logic on a toolkit of plain data: what the window does, whatever shows it.
#include "fake.h"

#include "support.h"

#include <weavelot/merge.h>

#include <stdexcept>

using form::Control;
using form::Rect;

namespace {

using Places = std::map<Control, Rect>;

// The controls' places after the window takes an outer size with a client area of `client`.
Places Resized(FakeToolkit &toolkit, TForm1 &form, form::Size outer, form::Size client) {
    // Places is cleared first, so the result holds only the controls this resize placed.
    toolkit.outer.width = outer.width;
    toolkit.outer.height = outer.height;
    toolkit.places.clear();
    form.ClientResized(client);
    return toolkit.places;
}

struct RuleCase {
    int width, height, button1Height;
    ButtonPlaces places;
};

} // namespace

// The widths show halving with truncation: 214 and 215 both give 107, and 301 gives 150, with
// Button3 starting where Button1 ends. In each case Button5's top is Button4's top plus its
// height, for example 17 + 66 = 83.
TEST(LayoutRule, HalvesTheOuterSizeWithTruncation) {
    const RuleCase cases[] = {
        {214, 195, 17, {17, 66, 83, 68, 107, 107, 107}},
        {215, 195, 17, {17, 66, 83, 68, 107, 107, 107}},
        {301, 196, 17, {17, 67, 84, 69, 150, 150, 150}},
        {214, 195, 20, {20, 60, 80, 62, 107, 107, 107}},
    };
    // The seven fields are compared as one vector, so a failing case prints all of them at once.
    const auto numbers = [](const ButtonPlaces &p) {
        return std::vector<int>{p.button4Top,   p.button4Height, p.button5Top,  p.button5Height,
                                p.button1Width, p.button3Left,   p.button3Width};
    };
    for (const RuleCase &c : cases) {
        EXPECT_EQ(numbers(LayoutRule({c.width, c.height}, c.button1Height)), numbers(c.places))
            << c.width << " x " << c.height;
    }
}

// The rule reads the outer size, and the anchored controls follow the client area.
TEST_F(FormTest, LayoutFollowsTheOuterSizeAndTheAnchors) {
    // Between the two cases the client area grows by 1 and 106, and the list box grows by the same
    // amounts (189 to 190, 135 to 241). Button1 stays 107 wide, because 215 / 2 truncates.
    struct Case {
        const char *name;
        form::Size outer, client;
        Places expected;
    } const cases[] = {
        {"creation size",
         {214, 195},
         {206, 171},
         {{Control::ListBox1, {16, 16, 189, 135}},
          {Control::Button1, {0, 0, 107, 17}},
          {Control::Button2, {96, 150, 109, 20}},
          {Control::Button3, {107, 0, 107, 17}},
          {Control::Button4, {0, 17, 17, 66}},
          {Control::Button5, {0, 83, 17, 68}},
          {Control::Button6, {48, 150, 49, 20}},
          {Control::Button7, {0, 150, 49, 20}}}},
        {"odd width, grown",
         {215, 301},
         {207, 277},
         {{Control::ListBox1, {16, 16, 190, 241}},
          {Control::Button1, {0, 0, 107, 17}},
          {Control::Button2, {96, 256, 110, 20}},
          {Control::Button3, {107, 0, 107, 17}},
          {Control::Button4, {0, 17, 17, 119}},
          {Control::Button5, {0, 136, 17, 121}},
          {Control::Button6, {48, 256, 49, 20}},
          {Control::Button7, {0, 256, 49, 20}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Places places = Resized(toolkit, form, c.outer, c.client);
        for (const auto &[control, rect] : c.expected) {
            SCOPED_TRACE(static_cast<int>(control));
            // Stops this case when a control was not placed, before at() would throw.
            ASSERT_EQ(places.count(control), 1u);
            const Rect got = places.at(control);
            EXPECT_EQ(got, rect) << got.left << "," << got.top << " " << got.width << "x"
                                 << got.height;
            // The form's own record of bounds must agree with what it gave the toolkit.
            EXPECT_EQ(form.Bounds(control), rect);
        }
    }
}

// The rule reads the size of the program's one window, through the global.
TEST_F(FormTest, TheLayoutRuleReadsTheWindowThroughTheGlobal) {
    // The second form's window is 300 wide, yet Button1 comes out 107 wide, half of the fixture
    // window's 214 read through Form1; its own width would give 150.
    FakeToolkit other;
    other.outer = {0, 0, 300, 400};
    TForm1 second(other, other);
    second.FormResize();
    EXPECT_EQ(other.places.at(Control::Button1).width, 107) << "read its own window";
}

TEST_F(FormTest, AddAppendsInTheDialogsOrderAndCancelAddsNothing) {
    // The duplicate path is kept, and the cancelled dialog adds nothing and announces nothing, so
    // only one announcement remains.
    Add({"/a/one.htm", "/b/two.html", "/a/one.htm"});
    Add({});
    EXPECT_EQ(toolkit.list.Texts(),
              (std::vector<std::string>{"/a/one.htm", "/b/two.html", "/a/one.htm"}));
    EXPECT_EQ(toolkit.list.announced, (std::vector<std::string>{"3 pages added, 3 in the list"}));
}

TEST_F(FormTest, RemoveDeletesTheSelectedEntriesAndFocusesTheList) {
    // Rows 0, 2 and 4 are selected, so "/1" and "/3" remain.
    Add({"/0", "/1", "/2", "/3", "/4"});
    for (int row : {0, 2, 4})
        toolkit.list.entries[static_cast<std::size_t>(row)].selected = true;
    form.Button3Click();
    EXPECT_EQ(toolkit.list.Texts(), (std::vector<std::string>{"/1", "/3"}));
    EXPECT_TRUE(toolkit.list.focused);

    toolkit.list.focused = false;
    form.Button3Click();
    EXPECT_EQ(toolkit.list.Texts(), (std::vector<std::string>{"/1", "/3"}));
    EXPECT_TRUE(toolkit.list.focused);
    EXPECT_EQ(toolkit.list.announced.back(), "No page selected, 2 in the list");

    // Delete removes from the list only.
    toolkit.list.entries[1].selected = true;
    // Delete pressed on a control other than the list removes nothing.
    form.ListBox1KeyDown(Control::Button6, form::kKeyDelete);
    EXPECT_EQ(toolkit.list.Count(), 2);
    form.ListBox1KeyDown(Control::ListBox1, form::kKeyDelete);
    EXPECT_EQ(toolkit.list.Texts(), (std::vector<std::string>{"/1"}));
}

// A move takes the entry with the focus mark, leaves it unselected with the mark, and keeps the
// other marks.
TEST_F(FormTest, UpAndDownMoveTheEntryWithTheFocusMark) {
    // Every entry starts selected, so the check below shows that only the moved entry loses its
    // mark.
    struct Case {
        const char *name;
        int current;
        bool up;
        std::vector<std::string> after;
        int mark;
    } const cases[] = {
        {"up", 2, true, {"/a", "/c", "/b", "/d"}, 1},
        {"down", 1, false, {"/a", "/c", "/b", "/d"}, 2},
        {"up from the first", 0, true, {"/a", "/b", "/c", "/d"}, 0},
        {"down from the last", 3, false, {"/a", "/b", "/c", "/d"}, 3},
        {"no entry", -1, true, {"/a", "/b", "/c", "/d"}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        toolkit.list.Clear();
        for (const char *path : {"/a", "/b", "/c", "/d"})
            toolkit.list.entries.push_back({path, true});
        toolkit.list.itemIndex = c.current;
        toolkit.list.focused = false;
        if (c.up)
            form.Button4Click();
        else
            form.Button5Click();
        EXPECT_EQ(toolkit.list.Texts(), c.after);
        EXPECT_EQ(toolkit.list.ItemIndex(), c.mark);
        EXPECT_TRUE(toolkit.list.focused);
        // When the mark has not changed, no move happened, and every entry must still be selected.
        const bool moved = c.mark != c.current;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(toolkit.list.Selected(i), !(moved && i == c.mark)) << "entry " << i;
    }
}

// "/B.htm" and "/b.htm" compare equal in FakeList, so the sort keeps them in the order they were
// added.
TEST_F(FormTest, SortSwitchesOnOnceAndLaterAddsGoToTheirPlace) {
    Add({"/c.htm", "/B.htm", "/a.htm", "/b.htm"});
    toolkit.list.entries[0].selected = true;
    toolkit.list.itemIndex = 2;
    form.Button6Click();
    EXPECT_TRUE(form.Sorted());
    // Equal entries keep their order.
    EXPECT_EQ(toolkit.list.Texts(),
              (std::vector<std::string>{"/a.htm", "/B.htm", "/b.htm", "/c.htm"}));
    EXPECT_TRUE(toolkit.list.SelectedRows().empty());
    EXPECT_EQ(toolkit.list.ItemIndex(), 2);

    // A move is kept, by Sort pressed again too.
    form.Button4Click();
    form.Button6Click();
    EXPECT_EQ(toolkit.list.Texts(),
              (std::vector<std::string>{"/a.htm", "/b.htm", "/B.htm", "/c.htm"}));

    // After equal entries, by the list's order.
    Add({"/A.htm", "/0.htm", "/d.htm"});
    // "/A.htm" lands after the equal "/a.htm", and "/0.htm" comes first because '0' sorts before
    // letters.
    EXPECT_EQ(toolkit.list.Texts(),
              (std::vector<std::string>{"/0.htm", "/a.htm", "/A.htm", "/b.htm", "/B.htm", "/c.htm",
                                        "/d.htm"}));
}

TEST_F(FormTest, ClearEmptiesTheListOnlyForYes) {
    Add({"/a", "/b"});
    // The first press answers No, so the list keeps both entries, and the second answers Yes; the
    // log also holds Add's "open dialog".
    toolkit.answers = {false, true};
    form.Button7Click();
    EXPECT_EQ(toolkit.list.Count(), 2);
    form.Button7Click();
    EXPECT_EQ(toolkit.list.Count(), 0);
    EXPECT_EQ(toolkit.log, (std::vector<std::string>{"open dialog", "confirm Remove all files?",
                                                     "confirm Remove all files?"}));
    EXPECT_EQ(toolkit.list.announced.back(), "2 pages removed, 0 in the list");
}

TEST_F(FormTest, EscapeFromAnyControlAsksToCloseAndOtherKeysDoNothing) {
    // Every control index from 0 up to kControls, so no control is left out.
    for (int i = 0; i < form::kControls; ++i) {
        toolkit.log.clear();
        form.ListBox1KeyDown(static_cast<Control>(i), form::kKeyEscape);
        EXPECT_EQ(toolkit.log, std::vector<std::string>{"close"}) << "control " << i;
    }
    toolkit.log.clear();
    form.ListBox1KeyDown(Control::ListBox1, 'A');
    form.ListBox1KeyDown(Control::Button1, form::kKeyTab);
    EXPECT_TRUE(toolkit.log.empty());
}

TEST_F(FormTest, TheHintTellsTheCountAndTabShowsIt) {
    // The hint is set on mouse move even for an empty list, but shown only by Tab released on the
    // list.
    form.ListBox1MouseMove();
    EXPECT_EQ(toolkit.list.hint, "0 files");
    Add({"/a"});
    form.ListBox1MouseMove();
    EXPECT_EQ(toolkit.list.hint, "1 files");
    EXPECT_EQ(toolkit.list.hintsShown, 0);

    Add({"/b"});
    form.ListBox1KeyUp(Control::ListBox1, 'A');
    form.ListBox1KeyUp(Control::Button1, form::kKeyTab);
    EXPECT_EQ(toolkit.list.hintsShown, 0);
    form.ListBox1KeyUp(Control::ListBox1, form::kKeyTab);
    EXPECT_EQ(toolkit.list.hint, "2 files");
    EXPECT_EQ(toolkit.list.hintsShown, 1);
}

TEST_F(FormTest, DroppedFilesAreAddedAsTheDialogsAre) {
    Add({"/b.htm"});
    // Sorting is on before the drop, so dropped files go to their place and are counted in the
    // announcement.
    form.Button6Click();
    form.ListBox1DragDrop({"/c.htm", "/a.htm"});
    EXPECT_EQ(toolkit.list.Texts(), (std::vector<std::string>{"/a.htm", "/b.htm", "/c.htm"}));
    EXPECT_EQ(toolkit.list.announced.back(), "2 pages added, 3 in the list");
}

// An exception in a handler is shown in a box, and the program goes on.
TEST_F(FormTest, TheBarrierShowsAnExceptionAndGoesOn) {
    // Guard returns false and logs an error for a std::exception and for any other thrown value,
    // and returns true when nothing is thrown.
    EXPECT_FALSE(Guard(toolkit, [] { throw std::runtime_error("No room on the disk."); }));
    EXPECT_FALSE(Guard(toolkit, [] { throw 42; }));
    EXPECT_TRUE(Guard(toolkit, [] {}));
    EXPECT_EQ(toolkit.log,
              (std::vector<std::string>{"error No room on the disk.", "error Unknown exception."}));
}

// The close question, seeded by the clock's second, and the animation of the first number drawn.
TEST_F(FormTest, CloseAsksAfterSeedingAndMovesOnlyOnYes) {
    // No keeps the window open and moves nothing, but the seed is still taken from Time.
    toolkit.answers = {false};
    bool canClose = true;
    form.FormCloseQuery(canClose);
    EXPECT_FALSE(canClose);
    EXPECT_EQ(toolkit.seeds, std::vector<unsigned>{1000000000u});
    EXPECT_TRUE(toolkit.moves.empty());

    // Within the same second, Yes takes the animation that No would have taken.
    FakeToolkit reference;
    reference.Randomize(1000000000u);
    const int expected = reference.Random() % 5;
    toolkit.answers = {true};
    form.FormCloseQuery(canClose);
    EXPECT_TRUE(canClose);
    ASSERT_FALSE(toolkit.moves.empty());
    const int pause = expected == 2 ? 30 : 10;
    EXPECT_EQ(toolkit.pauses.front(), pause) << "animation " << expected;
}

// number is the animation's remainder, steps the expected count of moves, and last the final
// position.
struct Animation {
    const char *name;
    int number;
    Rect start;
    std::size_t steps;
    std::pair<int, int> last;
};

class AnimationTest : public FormTest, public testing::WithParamInterface<Animation> {};

// Each slide steps 5 pixels with 10 ms between, and stops as soon as its test fails.
TEST_P(AnimationTest, SlidesOffTheScreen) {
    const Animation &a = GetParam();
    toolkit.outer = a.start;
    toolkit.answers = {true};
    // Only the remainder counts: for example 3 + 615 = 618, and 618 % 5 = 3.
    toolkit.draws = {a.number + 5 * 123};
    bool canClose = false;
    form.FormCloseQuery(canClose);
    EXPECT_TRUE(canClose);
    ASSERT_EQ(toolkit.moves.size(), a.steps);
    EXPECT_EQ(toolkit.pauses, std::vector<int>(a.steps, 10));
    if (a.steps > 0) {
        EXPECT_EQ(toolkit.moves.back(), a.last);
    }
}

// Example: Left goes 405 - 124 * 5 = -215, so the right edge is at -1, while after 123 steps it is
// at 4. Up goes 286 - 97 * 5 = -199, with the bottom at -4. Right ends at 1025 and Down at 771,
// just past the 1024 by 768 screen.
INSTANTIATE_TEST_SUITE_P(
    Exits, AnimationTest,
    testing::Values(Animation{"Left", 0, {405, 286, 214, 195}, 124, {-215, 286}},
                    Animation{"LeftAlreadyOff", 0, {-300, 286, 214, 195}, 0, {}},
                    Animation{"Right", 1, {405, 286, 214, 195}, 124, {1025, 286}},
                    Animation{"Up", 3, {405, 286, 214, 195}, 97, {405, -199}},
                    Animation{"Down", 4, {405, 286, 214, 195}, 97, {405, 771}},
                    Animation{"DownAlreadyOff", 4, {405, 768, 214, 195}, 0, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Each of the 50 steps moves across by sine and then down by cosine, then pauses 30 ms.
TEST_F(FormTest, ShakeTakesFiftyStepsOfTheFormula) {
    toolkit.outer = {405, 286, 214, 195};
    toolkit.answers = {true};
    // The draw 2 picks the shake; then the 100 draws 0, 7, 14, ... feed dx and dy in turn.
    toolkit.draws = {2};
    for (int i = 0; i < 100; ++i)
        toolkit.draws.push_back(7 * i);
    bool canClose = false;
    form.FormCloseQuery(canClose);
    ASSERT_EQ(toolkit.moves.size(), 100u);
    EXPECT_EQ(toolkit.pauses, std::vector<int>(50, 30));
    int left = 405, top = 286;
    for (int i = 0; i < 50; ++i) {
        // dx and dy lie between -80 and -1. Step 0: sin 0 is 0, so left stays 405, while dy = 7 -
        // 80 = -73 and cos 0 is 1, so top = 286 - 73 = 213.
        const int dx = (7 * (2 * i)) % 80 - 80, dy = (7 * (2 * i + 1)) % 80 - 80;
        // static_cast truncates toward zero, as the form must when it places the window.
        left = static_cast<int>(dx * std::sin(i) + left + i);
        EXPECT_EQ(toolkit.moves[2 * i], std::make_pair(left, top)) << "step " << i;
        top = static_cast<int>(dy * std::cos(i) + top + i);
        EXPECT_EQ(toolkit.moves[2 * i + 1], std::make_pair(left, top)) << "step " << i;
    }
}

// Where the window cannot be placed, Yes closes it where it is.
TEST_F(FormTest, WithoutPlacingTheWindowClosesAtOnce) {
    // LeaveScreen returns null, so Yes closes with no animation and no pauses.
    toolkit.canPlace = false;
    toolkit.answers = {true};
    bool canClose = false;
    form.FormCloseQuery(canClose);
    EXPECT_TRUE(canClose);
    EXPECT_TRUE(toolkit.pauses.empty());
}

class FormMergeTest : public FormTest {
protected:
    // A new temporary folder for each test.
    weavelot::test::TempDir dir;
    std::string Path(const std::string &name) const { return dir / name; }
};

TEST_F(FormMergeTest, CancelledSaveDialogDoesNothing) {
    Add({Path("a.htm")});
    toolkit.saved = {std::nullopt};
    form.Button2Click();
    EXPECT_EQ(toolkit.log, (std::vector<std::string>{"open dialog", "save dialog"}));
    // The save was cancelled, so the folder stays empty: "a.htm" itself was never written.
    EXPECT_TRUE(weavelot::test::ListDir(dir.path()).empty());
}

// Both questions after the document is made, then the ".htm" document opened, and the pages that
// could not be read told.
TEST_F(FormMergeTest, MergeAsksBothQuestionsOpensTheDocumentAndTellsTheUnreadPages) {
    weavelot::test::WriteFile(Path("one.htm"), "<body>One</body>");
    // "missing.htm" is never written, so reading it fails with the system's no-such-file message.
    Add({Path("one.htm"), Path("missing.htm")});
    // The answer names "all.html", but the document is made and opened as "all.htm".
    toolkit.saved = {Path("all.html")};
    // Yes to bookmarks, No to lines between files.
    toolkit.answers = {true, false};
    form.Button2Click();
    const std::string doc = Path("all.htm");
    ASSERT_EQ(toolkit.log.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(toolkit.log.begin() + 1, toolkit.log.begin() + 5),
              (std::vector<std::string>{"save dialog", "confirm Create bookmarks?",
                                        "confirm Set lines between files?", "open " + doc}));
    EXPECT_EQ(toolkit.log[5], "warning The document lacks these pages, which could not be "
                              "read:\n\n" +
                                  Path("missing.htm") + ": " +
                                  weavelot::test::SystemMessage(weavelot::test::Os::NoSuchFile));
    const weavelot::test::Stamped stamped =
        weavelot::test::TakeStamp(weavelot::test::ReadFile(doc));
    // The unread page still gets its bookmark entry and anchor, but no body follows it.
    EXPECT_EQ(stamped.doc, weavelot::test::kHeader +
                               "  <li><a href=\"#a0\"><b>one.htm</b></a></li>\r\n"
                               "  <li><a href=\"#a1\"><b>missing.htm</b></a></li>\r\n"
                               "\r\n\r\n<a name=\"a0\"></a>\r\n\r\n One"
                               "\r\n\r\n<a name=\"a1\"></a>\r\n\r\n" +
                               weavelot::test::kTrailer);
}

TEST_F(FormMergeTest, ADocumentThatCannotBeWrittenIsTold) {
    // Nothing was added, so the log holds only the save dialog and the error.
    toolkit.saved = {Path("no/such/folder/out")};
    form.Button2Click();
    ASSERT_EQ(toolkit.log.size(), 2u);
    EXPECT_EQ(toolkit.log[1].rfind("error Cannot write to folder ", 0), 0u) << toolkit.log[1];
}

// The progress shows once the copy has taken half a second, tells the page and the count, and
// Cancel ends the merge with no document.
TEST_F(FormMergeTest, ALongMergeShowsItsProgressAndCanBeCancelled) {
    std::vector<std::string> pages;
    for (const char *name : {"a.htm", "b.htm", "c.htm", "d.htm"}) {
        weavelot::test::WriteFile(Path(name), "<body>x</body>");
        pages.push_back(Path(name));
    }
    Add(pages);
    // Each page is told once: the third comes 600 ms after the first.
    toolkit.tick = 300;
    // Two save answers and four No answers: one save and two questions for each of the two merges.
    toolkit.saved = {Path("out.htm"), Path("out.htm")};
    toolkit.answers = {false, false, false, false};
    form.Button2Click();
    ASSERT_FALSE(toolkit.busy.empty());
    EXPECT_EQ(toolkit.busy.front(), "busy");
    EXPECT_EQ(toolkit.busy.back(), "free");
    // The first progress entry must exist, so the window did show.
    const auto first =
        std::find_if(toolkit.busy.begin(), toolkit.busy.end(),
                     [](const std::string &s) { return s.rfind("progress", 0) == 0; });
    ASSERT_NE(first, toolkit.busy.end());
    EXPECT_NE(std::find(toolkit.busy.begin(), toolkit.busy.end(), "hidden"), toolkit.busy.end());
    EXPECT_NE(std::find(toolkit.busy.begin(), toolkit.busy.end(),
                        "progress Reading c.htm\nPages done: 2 of 4"),
              toolkit.busy.end());
    EXPECT_EQ(toolkit.log.back(), "open " + Path("out.htm"));

    // Cancelled at the third page: no document, nothing opened.
    toolkit.busy.clear();
    toolkit.log.clear();
    // The old file must survive a cancelled merge unchanged.
    weavelot::test::WriteFile(Path("out.htm"), "old");
    // Cancel is pressed at the third page's progress text.
    toolkit.cancelWhen = "Reading c.htm\nPages done: 2 of 4";
    form.Button2Click();
    EXPECT_EQ(toolkit.busy.back(), "free");
    EXPECT_EQ(weavelot::test::ReadFile(Path("out.htm")), "old");
    for (const std::string &line : toolkit.log)
        EXPECT_NE(line.rfind("open ", 0), 0u) << line;
}
