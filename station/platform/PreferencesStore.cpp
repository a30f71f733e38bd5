/*
 * Keeps preferences in a map in memory that answers all reads, and hands the whole map to the
 * store's persist after a change. The map changes first, so a failed write leaves the new value in
 * use for this run. The file store fills the map from a JSON object on loading and writes the full
 * object back each time.
 */
#include "station/platform/PreferencesStore.h"

#include "station/platform/AppPaths.h"

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

namespace station {

std::optional<QString> PreferencesStore::getString(const QString &key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end() || !std::holds_alternative<QString>(it->second))
        return std::nullopt;
    return std::get<QString>(it->second);
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end() || !std::holds_alternative<bool>(it->second))
        return std::nullopt;
    return std::get<bool>(it->second);
}

QStringList PreferencesStore::keys() const
{
    QStringList out;
    // The map is ordered, so the keys come out sorted.
    for (const auto &[k, v] : m_values)
        out << k;
    return out;
}

bool PreferencesStore::setString(const QString &key, const QString &value)
{
    m_values[key] = value;
    return persist();
}

bool PreferencesStore::setBool(const QString &key, bool value)
{
    m_values[key] = value;
    return persist();
}

bool PreferencesStore::remove(const QString &key)
{
    // An absent key leaves nothing to write, which counts as persisted.
    if (m_values.erase(key) == 0)
        return true;
    return persist();
}

std::shared_ptr<FilePreferencesStore> FilePreferencesStore::load(const QString &path)
{
    std::shared_ptr<FilePreferencesStore> store(new FilePreferencesStore(path));
    QFile file(path);
    if (!file.exists())
        return store;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("无法读取偏好设置文件 " + path.toStdString() + "：" +
                                 file.errorString().toStdString());
    QByteArray bytes = file.readAll();
    // A blank file counts as no preferences; the parser would call it malformed.
    if (bytes.trimmed().isEmpty())
        return store;
    // With exceptions turned off by the last argument, a syntax error gives a discarded value,
    // tested below.
    nlohmann::json doc =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw std::runtime_error("偏好设置文件格式不正确：" + path.toStdString());
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        QString key = QString::fromStdString(it.key());
        if (it->is_string())
            store->m_values[key] = QString::fromStdString(it->get<std::string>());
        else if (it->is_boolean())
            store->m_values[key] = it->get<bool>();
        // Other kinds were never written by the station; they are left out.
    }
    return store;
}

bool FilePreferencesStore::persist()
{
    nlohmann::json doc = nlohmann::json::object();
    for (const auto &[k, v] : m_values) {
        if (std::holds_alternative<bool>(v))
            doc[k.toStdString()] = std::get<bool>(v);
        else
            doc[k.toStdString()] = std::get<QString>(v).toStdString();
    }
    AppPaths::makePrivateDir(QFileInfo(m_path).absolutePath());
    // Writes go to a temporary file until commit, so a failure on the way leaves the old
    // preferences whole.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The new file replaces the old one under its name: this user's only, whatever the old
    // one's mode was.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Invalid UTF-8 is replaced, where the default handler would throw.
    std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    file.write(text.data(), static_cast<qint64>(text.size()));
    // commit also fails after a failed write, so its result covers the write above too.
    return file.commit();
}

} // namespace station
