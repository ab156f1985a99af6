/*
 * Tests an autostart entry that writes, replaces and removes a desktop entry file in a given
 * folder, creating the folder when needed and reporting failures through an error string. The
 * fixture gives each test a fresh temporary directory and points the entry at a config/autostart
 * folder inside it. execValue pulls the Exec line out of the generated text, and execArgument
 * undoes its two layers of escaping, so the tests can check that any program path reads back as
 * exactly one argument. The failure tests put a file or a folder where the entry's folder or file
 * should go.
 */
#include "platform/autostart.h"

#include "common/test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

namespace {

// Reads an Exec value back as a desktop session does: first the string
// escapes of the file, then the quoting of one argument. Empty when the
// value is not one properly quoted argument.
std::optional<QString> execArgument(const QString &value)
{
    // First layer: the string escapes of a desktop entry value. Each backslash must start one of
    // the five known pairs, so an unknown escape rejects the value.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\')) {
            unescaped += value[i];
            continue;
        }
        // A backslash as the last character has nothing to escape.
        if (++i == value.size())
            return std::nullopt;
        switch (value[i].unicode()) {
        case '\\': unescaped += QLatin1Char('\\'); break;
        case 'n': unescaped += QLatin1Char('\n'); break;
        case 't': unescaped += QLatin1Char('\t'); break;
        case 'r': unescaped += QLatin1Char('\r'); break;
        case 's': unescaped += QLatin1Char(' '); break;
        default: return std::nullopt;
        }
    }
    // Second layer: the whole value must be one double-quoted argument, so it needs at least its
    // two quote characters.
    if (unescaped.size() < 2 || !unescaped.startsWith(QLatin1Char('"')) || !unescaped.endsWith(QLatin1Char('"')))
        return std::nullopt;
    QString argument;
    // Walks only the characters between the outer quotes; for example, a backslash followed by a
    // quote becomes one quote in the argument.
    for (qsizetype i = 1; i < unescaped.size() - 1; ++i) {
        const QChar c = unescaped[i];
        if (c == QLatin1Char('\\')) {
            const QChar next = unescaped[++i];
            // The check on i rejects a backslash whose escaped character would be the closing
            // quote, which would leave the argument unterminated.
            if (QStringLiteral("\"`$\\").contains(next) && i < unescaped.size() - 1)
                argument += next;
            else
                return std::nullopt;
        } else if (c == QLatin1Char('%')) {
            // A percent sign is kept only when doubled, so %% gives one %; any other character
            // after it makes a field code that the session would expand.
            if (unescaped[++i] != QLatin1Char('%'))
                return std::nullopt; // a field code
            argument += c;
        } else if (QStringLiteral("\"`$").contains(c)) {
            return std::nullopt; // reserved and unescaped
        } else {
            argument += c;
        }
    }
    return argument;
}

// Returns the text after the first Exec= line, or an empty string when the entry has no such line.
QString execValue(const QByteArray &entry)
{
    for (const QByteArray &line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return {};
}

class AutostartTest : public ::testing::Test
{
protected:
    // Every test writes under this temporary directory, so no test touches the user's real
    // autostart folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The folder is two levels below the temporary directory and is not created here, so enable
    // must create the missing parents itself.
    QString folder() const { return m_dir.filePath(QStringLiteral("config/autostart")); }

    QTemporaryDir m_dir;
};

TEST_F(AutostartTest, EnableWritesTheEntryWithTheQuotedPathAndCreatesTheFolder)
{
    AutostartEntry entry(folder());
    EXPECT_FALSE(entry.isEnabled());

    QString error;
    // The path has a blank and double quotes, so the Exec line quotes it and escapes each quote
    // twice: once for argument quoting and once for the file's string escapes. That is why the
    // expected text has two backslashes before each quote.
    ASSERT_TRUE(entry.enable(QStringLiteral("/opt/my apps/say \"hi\"/brightquill"), &error)) << error.toStdString();

    EXPECT_TRUE(entry.isEnabled());
    // The file name does not depend on the path, so a later enable overwrites the same file.
    EXPECT_EQ(entry.filePath(), folder() + QStringLiteral("/Brightquill.desktop"));
    EXPECT_EQ(readFile(entry.filePath()),
              QByteArray("[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=Brightquill\n"
                         "Exec=\"/opt/my apps/say \\\\\"hi\\\\\"/brightquill\"\n"
                         "X-GNOME-Autostart-enabled=true\n"));
    // Nothing but the entry is left behind (no temporary file).
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Brightquill.desktop")});
}

TEST_F(AutostartTest, EveryPathReadsBackAsOneArgument)
{
    // Each path tests one rule: blanks, quotes, shell characters, a backslash, percent signs that
    // look like field codes, control characters and non-Latin letters.
    const QStringList paths = {
        QStringLiteral("/usr/bin/brightquill"),
        QStringLiteral("/home/ann/Bright Quill/brightquill"),
        QStringLiteral("/tmp/a\"b/c"),
        QStringLiteral("/tmp/$HOME/`id`/x"),
        QStringLiteral("/tmp/back\\slash/x"),
        QStringLiteral("/tmp/100% sure/%f"),
        QStringLiteral("/tmp/tab\there/new\nline"),
        QStringLiteral("/tmp/\u043f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430/bq"),
    };
    for (const QString &path : paths) {
        const QString exec = execValue(AutostartEntry::desktopEntry(path));
        // A raw newline would end the Exec line early and start a new key, so control characters
        // must come out as escapes.
        EXPECT_FALSE(exec.contains(QLatin1Char('\n'))) << path.toStdString();
        EXPECT_EQ(execArgument(exec), std::optional<QString>(path)) << exec.toStdString();
    }
}

TEST_F(AutostartTest, EnableReplacesAnEarlierEntryAndDisableRemovesIt)
{
    AutostartEntry entry(folder());
    QString error;
    ASSERT_TRUE(entry.enable(QStringLiteral("/old/brightquill"), &error));
    ASSERT_TRUE(entry.enable(QStringLiteral("/new/brightquill"), &error));
    // The second enable replaces the whole file, so only the new path is left in Exec.
    EXPECT_EQ(execValue(readFile(entry.filePath())), QStringLiteral("\"/new/brightquill\""));

    ASSERT_TRUE(entry.disable(&error)) << error.toStdString();
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_FALSE(QFile::exists(entry.filePath()));
    // Removing what is not there is no error, with or without the folder.
    EXPECT_TRUE(entry.disable(&error));
    // A folder that was never created also counts as nothing to remove.
    EXPECT_TRUE(AutostartEntry(m_dir.filePath(QStringLiteral("missing"))).disable(&error));
}

TEST_F(AutostartTest, AFolderThatCannotBeCreatedIsReported)
{
    // A file stands where the folder would go.
    ASSERT_NO_FATAL_FAILURE(writeFile(m_dir.filePath(QStringLiteral("blocker")), "x"));
    // The folder path runs through a regular file, so the folder cannot be created.
    AutostartEntry entry(m_dir.filePath(QStringLiteral("blocker/autostart")));

    QString error;
    EXPECT_FALSE(entry.enable(QStringLiteral("/usr/bin/brightquill"), &error));
    // The error names the path that got in the way.
    EXPECT_TRUE(error.contains(QStringLiteral("blocker"))) << error.toStdString();
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_EQ(readFile(m_dir.filePath(QStringLiteral("blocker"))), QByteArray("x"));
}

TEST_F(AutostartTest, AnEntryThatCannotBeReplacedOrRemovedIsReported)
{
    // A folder stands where the entry would go.
    ASSERT_TRUE(QDir().mkpath(folder() + QStringLiteral("/Brightquill.desktop/inside")));
    AutostartEntry entry(folder());

    QString error;
    EXPECT_FALSE(entry.enable(QStringLiteral("/usr/bin/brightquill"), &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(entry.disable(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(entry.isEnabled());
}

TEST(AutostartDefault, LivesInTheUsersAutostartFolder)
{
    // The default constructor takes its folder from the user's environment. Only the last path
    // component is checked, so the test passes on any machine.
    EXPECT_TRUE(AutostartEntry().folder().endsWith(QStringLiteral("/autostart")));
}

} // namespace
