#include "x11.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace framework::x11 {

namespace {

// The X server's connection; null elsewhere than on X11. The offscreen platform answers for X11
// too, without a connection.
xcb_connection_t *Connection() {
    const auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// What the window manager tells of a window on X11, asked of the server each time.
class Window {
public:
    explicit Window(const QWidget &window)
        : id_(static_cast<xcb_window_t>(window.internalWinId())),
          connection_(id_ ? Connection() : nullptr) {}
    bool Valid() const { return connection_; }

    std::optional<QMargins> FrameExtents() const {
        // Asked for on every move and resize: the atom's round trip is made once.
        static const xcb_atom_t atom = [this] {
            const char name[] = "_NET_FRAME_EXTENTS";
            const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
                connection_, xcb_intern_atom(connection_, false, sizeof name - 1, name), nullptr));
            return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }();
        if (atom == XCB_ATOM_NONE)
            return std::nullopt;
        const Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, false, id_, atom, XCB_ATOM_CARDINAL, 0, 4),
            nullptr));
        if (!property || property->format != 32 ||
            xcb_get_property_value_length(property.get()) != 4 * sizeof(std::uint32_t))
            return std::nullopt;
        const auto *sides =
            static_cast<const std::uint32_t *>(xcb_get_property_value(property.get()));
        // Left, right, top, bottom.
        return QMargins(static_cast<int>(sides[0]), static_cast<int>(sides[2]),
                        static_cast<int>(sides[1]), static_cast<int>(sides[3]));
    }

    // The outermost ancestor below the root, which the window manager made; none when the
    // server does not tell.
    std::optional<xcb_window_t> Frame() const {
        xcb_window_t frame = id_;
        for (;;) {
            const Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, frame), nullptr));
            if (!tree)
                return std::nullopt;
            if (tree->parent == tree->root)
                return frame;
            frame = tree->parent;
        }
    }

    QMargins Measured() const {
        const std::optional<xcb_window_t> outermost = Frame();
        if (!outermost)
            return {};
        const xcb_window_t frame = *outermost;
        const Reply<xcb_get_geometry_reply_t> outer(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, frame), nullptr));
        const Reply<xcb_get_geometry_reply_t> inner(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, id_), nullptr));
        const Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, id_, frame, 0, 0), nullptr));
        if (!outer || !inner || !at)
            return {};
        return QMargins(at->dst_x, at->dst_y, outer->width - inner->width - at->dst_x,
                        outer->height - inner->height - at->dst_y);
    }

private:
    struct Free {
        void operator()(void *reply) const { std::free(reply); }
    };
    template <class T> using Reply = std::unique_ptr<T, Free>;

    xcb_window_t id_;
    xcb_connection_t *connection_;
};

} // namespace

std::optional<QMargins> FrameExtents(const QWidget &window) {
    const Window x11(window);
    return x11.Valid() ? x11.FrameExtents() : std::nullopt;
}

std::optional<QMargins> MeasuredFrame(const QWidget &window) {
    const Window x11(window);
    return x11.Valid() ? std::optional(x11.Measured()) : std::nullopt;
}

std::optional<WId> FrameWindow(const QWidget &window) {
    const Window x11(window);
    return x11.Valid() ? x11.Frame() : std::nullopt;
}

void Flush() {
    // Elsewhere than on X11 a window change takes effect at once.
    if (xcb_connection_t *connection = Connection())
        xcb_flush(connection);
}

} // namespace framework::x11
