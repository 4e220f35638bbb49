// Files dropped onto the list.
#include "fixture.h"

#include <QMimeData>

namespace {

class DropTest : public FolderTest {
protected:
    QUrl File(const QString &name) const { return QUrl::fromLocalFile(Path(name)); }

    // Drags the data over the list and drops it; whether the list took it, and with which action.
    std::pair<bool, Qt::DropAction>
    Drop(const QMimeData &data, Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction) {
        QWidget *surface = form->ListBox1->viewport();
        const QPoint at(20, 20);
        QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(surface, &enter);
        QDragMoveEvent move(at + QPoint(5, 5), offered, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(surface, &move);
        EXPECT_EQ(move.isAccepted(), enter.isAccepted()) << "moving changed the answer";
        if (!enter.isAccepted())
            return {false, Qt::IgnoreAction};
        QDropEvent drop(at + QPoint(5, 5), offered, &data, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(surface, &drop);
        return {drop.isAccepted(), drop.dropAction()};
    }
    static std::unique_ptr<QMimeData> Urls(const QList<QUrl> &urls) {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(urls);
        return data;
    }
};

TEST_F(DropTest, DroppedFilesAreAppendedLikeAddedOnesAsACopy) {
    for (const char *name : {"b.htm", "a.htm", "notes.txt"})
        Write(Path(name), "");
    QDir(dir.path()).mkdir("folder");
    Add({Path("b.htm")});
    // Folders are not expanded; order and duplicates are kept; the source keeps its files.
    const auto data = Urls({File("a.htm"), File("folder"), File("b.htm"), File("notes.txt")});
    EXPECT_EQ(Drop(*data), std::make_pair(true, Qt::CopyAction));
    EXPECT_EQ(Entries(),
              QStringList({Path("b.htm"), Path("a.htm"), Path("b.htm"), Path("notes.txt")}));

    // A source that only links gets a link.
    EXPECT_EQ(Drop(*Urls({File("a.htm")}), Qt::LinkAction), std::make_pair(true, Qt::LinkAction));

    form->Button6->click();
    EXPECT_TRUE(Drop(*Urls({File("0.htm"), File("c.htm")})).first);
    EXPECT_EQ(Entries(), QStringList({Path("0.htm"), Path("a.htm"), Path("a.htm"), Path("b.htm"),
                                      Path("b.htm"), Path("c.htm"), Path("notes.txt")}));
}

TEST_F(DropTest, DropsWithoutALocalFileAreRefused) {
    QDir(dir.path()).mkdir("folder");
    QMimeData text;
    text.setText(Path("a.htm"));
    EXPECT_FALSE(Drop(text).first);
    EXPECT_FALSE(Drop(*Urls({QUrl("https://example.org/a.htm")})).first);
    EXPECT_FALSE(Drop(*Urls({File("folder")})).first);
    EXPECT_FALSE(Drop(*Urls({File("a.htm")}), Qt::MoveAction).first);
    EXPECT_TRUE(Entries().isEmpty());

    // Among other things, the local files are taken.
    EXPECT_TRUE(Drop(*Urls({QUrl("https://example.org/a.htm"), File("a.htm")})).first);
    EXPECT_EQ(Entries(), QStringList({Path("a.htm")}));
}

} // namespace
