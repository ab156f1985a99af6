#include "account_store.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

AccountStore::AccountStore()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Brightquill"),
                                             QStringLiteral("Brightquill")))
{
}

AccountStore::AccountStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::NativeFormat))
{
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

bool AccountStore::setValue(const QString &name, const QString &value)
{
    m_settings->setValue(name, value);
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}
