#include "x11_drops.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The program only reads dropped files, so every drop is a copy. Qt answers an
// X11 drag source with the action it proposed when the source offers no copy;
// a source told "move" deletes its files afterwards. The proposal is made a
// copy before Qt reads it, so that the status and the finish report a copy.
class XdndProposesCopy final : public QAbstractNativeEventFilter {
public:
    explicit XdndProposesCopy(xcb_connection_t *connection)
        : position_(intern(connection, "XdndPosition")), copy_(intern(connection, "XdndActionCopy"))
    {
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t" || !position_ || !copy_)
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        auto *client = reinterpret_cast<xcb_client_message_event_t *>(event);
        if (client->format == 32 && client->type == position_)
            client->data.data32[4] = copy_;
        return false;
    }

private:
    static xcb_atom_t intern(xcb_connection_t *connection, const char *name)
    {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
        std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void *)> reply(
            xcb_intern_atom_reply(connection, cookie, nullptr), std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_atom_t position_;
    xcb_atom_t copy_;
};

} // namespace

void takeX11DropsAsCopies()
{
    static bool installed = false;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (installed || !x11 || !x11->connection())
        return;
    installed = true;
    QCoreApplication::instance()->installNativeEventFilter(new XdndProposesCopy(x11->connection()));
}
