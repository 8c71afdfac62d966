/*
 * Turns a caught exception into display text, taking the message from the innermost non-empty
 * what() of a nested chain by rethrowing recursively. errorMessageText adds a period for the error
 * box. applicationErrorText builds the start-up report from the demangled type name, the
 * executable's file name and the offset where the error was raised.
 */
#include "error_text.h"

#include "errors.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

QString innermostMessage(const std::exception &e)
{
    QString text = QString::fromUtf8(e.what());
    try {
        // Throws only when e also derives from std::nested_exception; an inner exception that is
        // not a std::exception is swallowed and the outer text kept.
        std::rethrow_if_nested(e);
    } catch (const std::exception &inner) {
        const QString innerText = innermostMessage(inner);
        if (!innerText.isEmpty())
            text = innerText;
    } catch (...) {
    }
    return text;
}

QString typeName(const std::exception &e)
{
    const char *mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

} // namespace

QString withPeriod(const QString &text)
{
    // A text ending in '!' or ' ' stays as it is, while 'failed' becomes 'failed.'.
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

QString errorMessageText(const std::exception &e) { return withPeriod(innermostMessage(e)); }

QString applicationErrorText(const std::exception &e)
{
    // Where it was raised, counted from the start of the module holding that place.
    uintptr_t offset = 0;
    if (const auto *app = dynamic_cast<const EApplicationError *>(&e)) {
        Dl_info info{};
        if (dladdr(app->raisedAt(), &info) && info.dli_fbase)
            offset = reinterpret_cast<uintptr_t>(app->raisedAt()) - reinterpret_cast<uintptr_t>(info.dli_fbase);
    }
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The last-chance report adds its period unless the message already ends in one.
    QString message = innermostMessage(e);
    if (!message.isEmpty() && !message.endsWith(u'.'))
        message += u'.';
    // An error raised at load base plus 0x1a40 prints as 00001A40; any other exception prints
    // 00000000.
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4\n")
        .arg(typeName(e), module, QStringLiteral("%1").arg(offset, 8, 16, QLatin1Char('0')).toUpper(), message);
}
