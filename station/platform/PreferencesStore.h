#pragma once

// The per-user key-value preferences: texts and bools kept apart. Readers see a written value
// at once; the file store persists each change with an atomic replace of its file.

#include <map>
#include <memory>
#include <optional>
#include <variant>

#include <QString>
#include <QStringList>

namespace station {

class PreferencesStore
{
public:
    using Value = std::variant<QString, bool>;
    virtual ~PreferencesStore() = default;

    bool contains(const QString &key) const { return m_values.count(key) != 0; }
    // A key that holds the other kind reads as none.
    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    QStringList keys() const;

    // Each returns whether the change was persisted; the in-memory value changes either way.
    bool setString(const QString &key, const QString &value);
    bool setBool(const QString &key, bool value);
    bool remove(const QString &key);

protected:
    virtual bool persist() = 0;
    std::map<QString, Value> m_values;
};

class MemoryPreferencesStore : public PreferencesStore
{
protected:
    bool persist() override { return true; }
};

class FilePreferencesStore : public PreferencesStore
{
public:
    // Loads the file when it exists; a file that is not a JSON object of texts and bools fails
    // with std::runtime_error naming the file (it is left untouched).
    static std::shared_ptr<FilePreferencesStore> load(const QString &path);
    const QString &path() const { return m_path; }

protected:
    bool persist() override;

private:
    explicit FilePreferencesStore(QString path) : m_path(std::move(path)) {}
    QString m_path;
};

} // namespace station
