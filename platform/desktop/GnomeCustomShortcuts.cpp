// GLib's headers name members "signals", which Qt defines as a keyword: they come first.
#include <gio/gio.h>

#include "platform/desktop/GnomeCustomShortcuts.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <vector>

namespace platform {
namespace {

constexpr const char* listSchema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* entrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* listKey = "custom-keybindings";

// unique_ptr skips its deleter when it holds null, so none of these four has to check for it.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct StrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
struct Free {
    void operator()(gchar* text) const { g_free(text); }
};
using SettingsPtr = std::unique_ptr<GSettings, ObjectUnref>;
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;
using TextPtr = std::unique_ptr<gchar, Free>;

// TRUE searches the parent sources too, so a schema is found in whichever data directory holds it.
// The result is null both when the system has no compiled schemas and when this one is missing.
SchemaPtr lookUp(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    return SchemaPtr(g_settings_schema_source_lookup(source, id, TRUE));
}

// g_settings_new ends the whole process when its schema is missing, so bindingFor() and add() ask
// here before they open any settings.
bool schemasInstalled() {
    const SchemaPtr list = lookUp(listSchema);
    const SchemaPtr entry = lookUp(entrySchema);
    return list && entry && g_settings_schema_has_key(list.get(), listKey) &&
           g_settings_schema_has_key(entry.get(), "command") &&
           g_settings_schema_has_key(entry.get(), "binding");
}

// The variable is a list separated by colons: "ubuntu:GNOME" splits into "ubuntu" and "GNOME", and
// the second matches. Unset or empty, it gives no parts and so false.
bool onGnome() {
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops)
        if (desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString text(GSettings* settings, const char* key) {
    const TextPtr value(g_settings_get_string(settings, key));
    return QString::fromUtf8(value.get());
}

// Each string is copied, because the array from GSettings is freed on return.
std::vector<QByteArray> entryPaths(GSettings* list) {
    std::vector<QByteArray> paths;
    const StrvPtr values(g_settings_get_strv(list, listKey));
    for (gchar** path = values.get(); path && *path; ++path)
        paths.emplace_back(*path);
    return paths;
}

/// A path the relocatable schema may take: "/", then names, each ending in "/".
bool isEntryPath(const QByteArray& path) {
    // "/a/b/" passes; "a/b/", "/a/b" and "/a//b/" do not.
    return path.startsWith('/') && path.endsWith('/') && !path.contains("//");
}

// The schema has no path of its own, so one must be given, and GLib rejects a malformed one.
// Callers pass a path that isEntryPath() accepted, or the constant entryPath.
SettingsPtr entryAt(const QByteArray& path) {
    return SettingsPtr(g_settings_new_with_path(entrySchema, path.constData()));
}

} // namespace

bool GnomeCustomShortcuts::isAvailable() const {
    return onGnome() && schemasInstalled();
}

// The first match in list order wins. Only the stored command is trimmed, so `command` must come
// without surrounding blanks. An entry without a key gives an empty string, which differs from
// nullopt for no entry.
std::optional<QString> GnomeCustomShortcuts::bindingFor(const QString& command) const {
    if (!schemasInstalled())
        return std::nullopt;
    const SettingsPtr list(g_settings_new(listSchema));
    for (const QByteArray& path : entryPaths(list.get())) {
        if (!isEntryPath(path))
            continue;
        const SettingsPtr entry = entryAt(path);
        if (text(entry.get(), "command").trimmed() == command)
            return text(entry.get(), "binding");
    }
    return std::nullopt;
}

// The result is the error text: nullopt means success.
std::optional<QString> GnomeCustomShortcuts::add(const Entry& entry) {
    if (!schemasInstalled())
        return QStringLiteral("GNOME's keyboard settings are not installed.");
    const SettingsPtr list(g_settings_new(listSchema));
    std::vector<QByteArray> paths = entryPaths(list.get());

    // The entry that runs the command already, else ours: adding twice leaves one entry.
    QByteArray path;
    for (const QByteArray& existing : paths) {
        if (isEntryPath(existing) && text(entryAt(existing).get(), "command").trimmed() == entry.command) {
            path = existing;
            break;
        }
    }
    // A path found in the list needs no change to the list, only new values.
    const bool listed = !path.isEmpty();
    if (!listed)
        path = entryPath;

    const SettingsPtr target = entryAt(path);
    const QByteArray name = entry.name.toUtf8();
    const QByteArray command = entry.command.toUtf8();
    const QByteArray binding = entry.binding.toUtf8();
    // The first refused write ends the chain, and the list is then left as it was.
    if (!g_settings_set_string(target.get(), "name", name.constData()) ||
        !g_settings_set_string(target.get(), "command", command.constData()) ||
        !g_settings_set_string(target.get(), "binding", binding.constData()))
        return QStringLiteral("GNOME's keyboard settings cannot be changed.");

    // The list may already hold our path with another command: that entry was overwritten above,
    // and its path must not be listed twice. The list comes after the values, so it does not name
    // a new entry before they are set.
    if (!listed && std::find(paths.begin(), paths.end(), path) == paths.end()) {
        paths.push_back(path);
        // These pointers borrow the bytes held by `paths`, which must stay unchanged until the
        // call below returns. The closing null marks the end of the array for GLib.
        std::vector<const gchar*> values;
        for (const QByteArray& p : paths)
            values.push_back(p.constData());
        values.push_back(nullptr);
        if (!g_settings_set_strv(list.get(), listKey, values.data()))
            return QStringLiteral("GNOME's keyboard settings cannot be changed.");
    }
    // Written before we say it is set: another program (GNOME's settings daemon) reads it.
    g_settings_sync();
    return std::nullopt;
}

} // namespace platform
