/*
 * Exercises the about dialog through its public setters and through child labels and buttons it
 * finds by object name. The fixture sets the default locale to US English. It writes an empty
 * program file with a fixed modification time into a temporary folder, so the date half of the
 * version line is known in advance. After each test it restores the locale and application version
 * it saved. Tests cover the fixed layout, the version line before and after showing, where version
 * and date come from when unset, that showing leaves the program-wide date format alone, the three
 * links and the close button.
 */
#include "settings/about_box.h"

#include "common/fake_url_opener.h"
#include "core/text_utils.h"
#include "platform/date_time.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Restores the program-wide locale and version the tests change.
class AboutBoxTest : public ::testing::Test
{
protected:
    // The dates the tests expect are read from this file's modification time, so every step here
    // must succeed before any box is built. The English locale makes the month abbreviation
    // predictable.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Changes the program-wide default. m_savedLocale was built before SetUp ran, so it holds
        // the previous default, and TearDown puts it back.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_programFile = m_dir.filePath(QStringLiteral("brightquill"));
        QFile file(m_programFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is still open while its time is set. It is left empty, because only its
        // modification date matters.
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 12, 9), QTime(13, 30)),
                                     QFileDevice::FileModificationTime));
    }

    void TearDown() override
    {
        QLocale::setDefault(m_savedLocale);
        // Some tests set or clear the application version. m_savedVersion was read when the
        // fixture was built, before any test body ran.
        QCoreApplication::setApplicationVersion(m_savedVersion);
    }

    // The lookup result is dereferenced without a check, so a box with no label named versionLabel
    // crashes the test instead of failing it.
    QString versionLabel(AboutBox &box)
    {
        return box.findChild<QLabel *>(QStringLiteral("versionLabel"))->text();
    }

    // The tests expect the version label to be filled in when the box is shown. This gives one
    // showing without entering a modal loop, then hides the box again.
    void showAndClose(AboutBox &box)
    {
        box.show();
        box.hide();
    }

    FakeUrlOpener m_opener;
    QTemporaryDir m_dir;
    QString m_programFile;
    QLocale m_savedLocale;
    // Initialised at construction, so it holds the version from before the test changed anything.
    QString m_savedVersion = QCoreApplication::applicationVersion();
};

// Equal minimum and maximum sizes mean the box cannot be resized. Before any showing, the version
// label holds only its prefix.
TEST_F(AboutBoxTest, FixedBoxWithNameSloganAndIcon)
{
    QPixmap picture(32, 32);
    picture.fill(Qt::red);
    AboutBox box{QIcon(picture), m_opener};
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(box.size(), QSize(308, 246));
    EXPECT_EQ(box.minimumSize(), box.maximumSize());

    auto *name = box.findChild<QLabel *>(QStringLiteral("ProductName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("Brightquill"));
    EXPECT_TRUE(name->font().bold());
    EXPECT_EQ(name->font().pixelSize(), 16);
    auto *icon = box.findChild<QLabel *>(QStringLiteral("ProgramIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());

    // The slogan label is not looked up by name. Instead the texts of all labels are gathered and
    // the slogan is searched for among them.
    QStringList texts;
    for (QLabel *label : box.findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Live Support system for everyone!")));
    EXPECT_EQ(versionLabel(box), QStringLiteral("Version:"));
}

// A second showing must not add the date again. versionLine() must return exactly what the label
// shows.
TEST_F(AboutBoxTest, VersionLineWithProgramDateIsTheSameAtEveryShowing)
{
    AboutBox box{QIcon(), m_opener};
    box.setVersion(QStringLiteral("1.8.1.1"));
    box.setProgramFile(m_programFile);

    showAndClose(box);
    EXPECT_EQ(versionLabel(box), QStringLiteral("Version: 1.8.1.1  -  Dec 09 2026"));
    showAndClose(box);
    EXPECT_EQ(versionLabel(box), QStringLiteral("Version: 1.8.1.1  -  Dec 09 2026"));
    EXPECT_EQ(box.versionLine(), versionLabel(box));
}

// An empty version still keeps the separator and the date. A program file that does not exist, or
// an empty path, drops both the separator and the date.
TEST_F(AboutBoxTest, VersionLineWithoutVersionOrProgramFile)
{
    AboutBox box{QIcon(), m_opener};
    box.setVersion(QString());
    box.setProgramFile(m_programFile);
    EXPECT_EQ(box.versionLine(), QStringLiteral("Version:  -  Dec 09 2026"));

    box.setVersion(QStringLiteral("2.0"));
    box.setProgramFile(m_dir.filePath(QStringLiteral("missing")));
    EXPECT_EQ(box.versionLine(), QStringLiteral("Version: 2.0"));
    box.setProgramFile(QString());
    EXPECT_EQ(box.versionLine(), QStringLiteral("Version: 2.0"));
}

// With no version set, the box is expected to use the application version when one is set, and
// otherwise some non-empty text from the build. Clearing the program file leaves only the version
// to compare.
TEST_F(AboutBoxTest, VersionComesFromTheApplicationOrTheBuild)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.4.5"));
    AboutBox fromApplication{QIcon(), m_opener};
    fromApplication.setProgramFile(QString());
    EXPECT_EQ(fromApplication.versionLine(), QStringLiteral("Version: 3.4.5"));

    QCoreApplication::setApplicationVersion(QString());
    AboutBox fromBuild{QIcon(), m_opener};
    fromBuild.setProgramFile(QString());
    EXPECT_TRUE(fromBuild.versionLine().startsWith(QStringLiteral("Version: ")));
    EXPECT_GT(fromBuild.versionLine().size(), QStringLiteral("Version: ").size());

    // By default the date is the running program's own.
    AboutBox own{QIcon(), m_opener};
    own.setVersion(QStringLiteral("1"));
    // The expected date is built the way the box is expected to build it: the running executable's
    // modification date, in the default locale, with the MMM dd yyyy pattern.
    const QString expectedDate = QLocale().toString(
        QFileInfo(QCoreApplication::applicationFilePath()).lastModified().date(), QStringLiteral("MMM dd yyyy"));
    EXPECT_EQ(own.versionLine(), QStringLiteral("Version: 1  -  ") + expectedDate);
}

// Guards against the box changing the default locale, or its short date format, to produce its own
// date text. The session list's dates come from serviceTimeAsLocalText, so they must read the same
// before and after.
TEST_F(AboutBoxTest, ShowingItLeavesTheProgramsDateFormatAlone)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    QLocale::setDefault(german);
    const QString shortFormat = QLocale().dateFormat(QLocale::ShortFormat);
    // The session list writes its "Started on" dates with this routine.
    const DateTime started = DateTime::fromDateAndTime(QDate(2026, 12, 9), QTime(0, 0));
    const QString listDate = serviceTimeAsLocalText(started, 0);
    // The baseline is checked first, so a later mismatch points at the box and not at the routine.
    ASSERT_EQ(listDate, german.toString(QDate(2026, 12, 9), QLocale::ShortFormat));

    AboutBox box{QIcon(), m_opener};
    box.setProgramFile(m_programFile);
    showAndClose(box);
    // A German month abbreviation at the end shows the box follows the current default locale
    // rather than a fixed English one.
    EXPECT_TRUE(versionLabel(box).endsWith(german.toString(QDate(2026, 12, 9), QStringLiteral("MMM dd yyyy"))));

    EXPECT_EQ(QLocale(), german);
    EXPECT_EQ(QLocale().dateFormat(QLocale::ShortFormat), shortFormat);
    EXPECT_EQ(serviceTimeAsLocalText(started, 0), listDate);
}

// Each link label must look like a link. It must open its page only on a left click, and only
// through the injected opener.
TEST_F(AboutBoxTest, LinksOpenTheSitesPagesThroughTheOpener)
{
    AboutBox box{QIcon(), m_opener};
    box.show();
    const struct {
        const char *name;
        const char *text;
        QUrl url;
    } links[] = {
        {"HomePageLink", "Home page", QUrl(QStringLiteral("https://www.brightquill.example/"))},
        {"SupportLink", "Get Online support", QUrl(QStringLiteral("https://www.brightquill.example/support"))},
        {"SubscribeLink", "Subscribe to service!",
         QUrl(QStringLiteral("https://www.brightquill.example/subscribe"))},
    };
    for (const auto &entry : links) {
        // Tags any failure inside the loop with the link's object name.
        SCOPED_TRACE(entry.name);
        auto *link = box.findChild<QLabel *>(QString::fromLatin1(entry.name));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->text(), QString::fromLatin1(entry.text));
        EXPECT_TRUE(link->font().bold());
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->palette().color(link->foregroundRole()), QColor(Qt::blue));
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);

        // Clearing before each entry lets the check after the left click expect exactly that
        // link's URL and nothing else.
        m_opener.opened.clear();
        QTest::mouseClick(link, Qt::RightButton);
        EXPECT_TRUE(m_opener.opened.isEmpty());
        QTest::mouseClick(link, Qt::LeftButton);
        EXPECT_EQ(m_opener.opened, QList<QUrl>{entry.url});
    }
    // Following a link leaves the box open.
    EXPECT_TRUE(box.isVisible());
}

// exec() blocks in a modal loop. The zero-delay timer fires inside that loop, clicks Close, and
// the run must end as accepted with the box hidden.
TEST_F(AboutBoxTest, CloseEndsTheModalRun)
{
    AboutBox box{QIcon(), m_opener};
    QTimer::singleShot(0, &box, [&] {
        QTest::mouseClick(box.findChild<QPushButton *>(QStringLiteral("CloseButton")), Qt::LeftButton);
    });
    EXPECT_EQ(box.exec(), QDialog::Accepted);
    EXPECT_FALSE(box.isVisible());
}

} // namespace
