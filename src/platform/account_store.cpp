#include "account_store.h"

#include "private_files.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariant>

AccountStore::AccountStore()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Brightquill"),
                                             QStringLiteral("Brightquill")))
{
    tightenExistingFile();
}

AccountStore::AccountStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::NativeFormat))
{
    tightenExistingFile();
}

AccountStore::~AccountStore() = default;

QString AccountStore::value(const QString &name) const
{
    const QVariant stored = m_settings->value(name);
    // A hand-edited file may hold an unquoted text with commas, which the
    // settings file reads as a list; the value is still that one text.
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList().join(QStringLiteral(", "));
    return stored.toString();
}

void AccountStore::tightenExistingFile()
{
    // The file holds the enciphered password under a key that ships with the
    // program: one left readable by others by an earlier version is closed
    // at once, not only at the operator's next save.
    if (QFileInfo::exists(m_settings->fileName()))
        preparePrivateFile(m_settings->fileName());
}

bool AccountStore::setValue(const QString &name, const QString &value)
{
    // The settings library writes a new file with the umask's mode and keeps
    // the mode of an existing one: it finds an owner-only file in place.
    preparePrivateFile(m_settings->fileName());
    m_settings->setValue(name, value);
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}
