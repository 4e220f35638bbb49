// Which window system the program asks Qt for, from the environment and the compositor's scale.
#include "platform.h"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Sets an environment variable, or unsets it, for as long as it lives.
class Variable {
public:
    Variable(const char *name, std::optional<QByteArray> value)
        : name_(name),
          saved_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        Set(value);
    }
    ~Variable() { Set(saved_); }
    Variable(const Variable &) = delete;
    Variable &operator=(const Variable &) = delete;

private:
    void Set(const std::optional<QByteArray> &value) {
        if (value)
            qputenv(name_, *value);
        else
            qunsetenv(name_);
    }
    const char *name_;
    std::optional<QByteArray> saved_;
};

TEST(PlatformOrder, WaylandFirstOnlyWhereX11WouldBeDrawnScaled) {
    struct Case {
        std::optional<QByteArray> chosen, display;
        int scale;
        const char *order; ///< null: Qt chooses
        bool asked;        ///< whether the compositor is asked for its scale
    };
    const Case cases[] = {
        {std::nullopt, ":0", 0, "xcb;wayland", true}, // X11 alone
        {std::nullopt, ":0", 1, "xcb;wayland", true},
        {std::nullopt, ":0", 2, "wayland;xcb", true},
        {std::nullopt, ":0", 3, "wayland;xcb", true},
        {"", ":0", 2, "wayland;xcb", true}, // set but empty is no choice
        {"xcb", ":0", 2, nullptr, false},   // the user's choice stands
        {"wayland", ":0", 1, nullptr, false},
        {std::nullopt, std::nullopt, 2, nullptr, false}, // no X server: Wayland or nothing
        {std::nullopt, "", 2, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "QT_QPA_PLATFORM " << (c.chosen ? c.chosen->toStdString() : "unset")
                     << ", DISPLAY " << (c.display ? c.display->toStdString() : "unset")
                     << ", scale " << c.scale);
        const Variable chosen("QT_QPA_PLATFORM", c.chosen), display("DISPLAY", c.display);
        bool asked = false;
        const char *order = framework::PlatformOrder([&] {
            asked = true;
            return c.scale;
        });
        EXPECT_EQ(order ? std::string(order) : "Qt's choice",
                  c.order ? std::string(c.order) : "Qt's choice");
        EXPECT_EQ(asked, c.asked);
    }
}

} // namespace
