/*
 * Checks how the main window's bounds are read from and written to config.ini, and how a frame is
 * pulled back onto the screens. startupGeometry always reads the [MainWindowFull] section and
 * falls back to the screen less a 20 pixel margin for any value it rejects. WindowPlacement loads
 * the mode from [MainWindow], saves bounds under the section named after that mode, and refuses
 * saves while maximised or without a file. keepTitleBarOnScreen works on plain lists of screen
 * rectangles. Each fixture test writes config.ini into its own temporary folder and checks results
 * through a fresh reader, so only what reached the disk counts.
 */
#include "mainwindow/window_placement.h"

#include "common/test_files.h"

#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// The screen most cases use. Its defaults are 1280 - 2*20 = 1240 wide and 1024 - 2*20 = 964 high,
// placed at (20, 20).
const QSize Screen(1280, 1024);

class WindowPlacementTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path() const { return m_dir.filePath(QStringLiteral("config.ini")); }

    // Writes the file as given and opens it.
    IniFile &configWith(const QByteArray &content)
    {
        writeFile(path(), content);
        // Replaces any earlier m_config, so a reference returned by an earlier call must not be
        // used after the next call.
        m_config = std::make_unique<IniFile>(path());
        EXPECT_TRUE(m_config->reload());
        return *m_config;
    }

    // The file as another reader would find it now.
    IniFile reread() const
    {
        // A separate IniFile, so checks see the file on disk and not anything the object under
        // test holds in memory.
        IniFile fresh(path());
        fresh.reload();
        return fresh;
    }

    QRect stored(const QString &section) const
    {
        // Missing keys read as -1, so a section that was never written shows up as QRect(-1, -1,
        // -1, -1) and not as a plausible rectangle.
        const IniFile file = reread();
        return QRect(file.readInteger(section, u"Left", -1), file.readInteger(section, u"Top", -1),
                     file.readInteger(section, u"Width", -1), file.readInteger(section, u"Height", -1));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<IniFile> m_config;
};

TEST_F(WindowPlacementTest, FirstRunFillsTheScreenLessMargins)
{
    EXPECT_EQ(startupGeometry(configWith(""), Screen), QRect(20, 20, 1240, 964));
}

struct StartupCase
{
    const char *name;
    const char *section; // the [MainWindowFull] lines
    QRect expected;
};

// Lets gtest print a case by its name in failure messages instead of dumping its bytes.
void PrintTo(const StartupCase &c, std::ostream *os) { *os << c.name; }

class StartupGeometry : public WindowPlacementTest, public ::testing::WithParamInterface<StartupCase>
{
};

TEST_P(StartupGeometry, OnA1280By1024Screen)
{
    const StartupCase &c = GetParam();
    SCOPED_TRACE(c.name);
    // The case's lines go under the section header, so a case lists only the keys it sets and the
    // rest read as defaults.
    const QByteArray content = QByteArray("[MainWindowFull]\r\n") + c.section;
    EXPECT_EQ(startupGeometry(configWith(content), Screen), c.expected);
}

// Limits traced on the 1280x1024 screen: Left 1229 leaves 51 pixels to its right and stands, while
// 1230 leaves 50 and is reset; Top 973 against 974 behaves the same way. 250 by 100 is the
// smallest size kept and 249 by 99 falls back. 3000 by 2000 stands although it is larger than the
// screen, while 99999 does not. "left far right" shows that a rejected Left resets only that
// coordinate. Tests are named by index because the case names hold blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupGeometry,
    ::testing::Values(
        StartupCase{"stored bounds", "Left=100\r\nTop=50\r\nWidth=800\r\nHeight=600\r\n", QRect(100, 50, 800, 600)},
        StartupCase{"left far right", "Left=5000\r\nTop=50\r\n", QRect(20, 50, 1240, 964)},
        StartupCase{"negative left and top stand", "Left=-30\r\nTop=-10\r\n", QRect(-30, -10, 1240, 964)},
        StartupCase{"left just inside", "Left=1229\r\n", QRect(1229, 20, 1240, 964)},
        StartupCase{"left at the limit", "Left=1230\r\n", QRect(20, 20, 1240, 964)},
        StartupCase{"top just inside", "Top=973\r\n", QRect(20, 973, 1240, 964)},
        StartupCase{"top at the limit", "Top=974\r\n", QRect(20, 20, 1240, 964)},
        StartupCase{"larger than the screen", "Width=3000\r\nHeight=2000\r\n", QRect(20, 20, 3000, 2000)},
        StartupCase{"smallest width", "Width=250\r\nHeight=100\r\n", QRect(20, 20, 250, 100)},
        // Damaged values read as their defaults.
        StartupCase{"not numbers", "Left=abc\r\nTop=12px\r\nWidth=wide\r\nHeight=\r\n", QRect(20, 20, 1240, 964)},
        StartupCase{"width below the minimum", "Width=249\r\nHeight=99\r\n", QRect(20, 20, 1240, 964)},
        StartupCase{"zero and negative sizes", "Width=0\r\nHeight=-400\r\n", QRect(20, 20, 1240, 964)},
        StartupCase{"absurd sizes", "Width=99999\r\nHeight=2147483647\r\n", QRect(20, 20, 1240, 964)},
        StartupCase{"beyond int", "Width=99999999999\r\nLeft=-99999999999\r\n", QRect(20, 20, 1240, 964)},
        StartupCase{"absurd negative position", "Left=-2147483648\r\nTop=-40000\r\n", QRect(20, 20, 1240, 964)}),
    [](const auto &info) { return std::to_string(info.index); });

TEST_F(WindowPlacementTest, DefaultsOnATinyScreenAreRaisedToTheMinimum)
{
    // The defaults on a 200x100 screen would be 160x60, which is under the 250x100 minimum, so
    // both sides are raised. An invalid QSize() ends the same way.
    EXPECT_EQ(startupGeometry(configWith(""), QSize(200, 100)), QRect(20, 20, 250, 100));
    EXPECT_EQ(startupGeometry(configWith(""), QSize()), QRect(20, 20, 250, 100));
}

TEST_F(WindowPlacementTest, SavesUnderTheModeSectionAndRecordsTheMode)
{
    IniFile &config = configWith("");
    WindowPlacement placement(&config);
    placement.loadWindowParams(false);
    EXPECT_EQ(placement.mode(), QStringLiteral("Full"));

    // A negative Left is saved as given, and start-up later accepts it.
    EXPECT_TRUE(placement.saveWindowParams(QRect(-30, 40, 900, 700)));
    EXPECT_EQ(stored(QStringLiteral("MainWindowFull")), QRect(-30, 40, 900, 700));
    EXPECT_EQ(reread().readString(u"MainWindow", u"Mode"), QStringLiteral("Full"));
    EXPECT_EQ(startupGeometry(reread(), Screen), QRect(-30, 40, 900, 700));
}

TEST_F(WindowPlacementTest, OtherModeSavesElsewhereWhileStartUpReadsFull)
{
    IniFile &config = configWith("[MainWindow]\r\nMode=Simple\r\n"
                                 "[MainWindowFull]\r\nLeft=10\r\nTop=11\r\nWidth=500\r\nHeight=400\r\n");
    WindowPlacement placement(&config);
    placement.loadWindowParams();
    EXPECT_EQ(placement.mode(), QStringLiteral("Simple"));

    EXPECT_TRUE(placement.saveWindowParams(QRect(300, 200, 640, 480)));
    EXPECT_EQ(stored(QStringLiteral("MainWindowSimple")), QRect(300, 200, 640, 480));
    EXPECT_EQ(reread().readString(u"MainWindow", u"Mode"), QStringLiteral("Simple"));
    // The Simple save left [MainWindowFull] untouched, so start-up still finds the 10, 11, 500,
    // 400 written earlier.
    EXPECT_EQ(startupGeometry(reread(), Screen), QRect(10, 11, 500, 400));

    // Only the "Full" mode writes the empty SubMode.
    placement.windowRestoredOrOther();
    EXPECT_FALSE(reread().valueExists(u"MainWindow", u"SubMode"));
}

TEST_F(WindowPlacementTest, DamagedModesReadAsFull)
{
    // Values that are empty or hold ']', a blank or a slash would end up inside the section name
    // MainWindow<mode>; each of them reads as Full.
    for (const char *line : {"Mode=\r\n", "Mode=Full]\r\n", "Mode=a b\r\n", "Mode=../x\r\n"}) {
        SCOPED_TRACE(line);
        // placement lives only for one pass, so it never outlives the IniFile that the next pass
        // replaces.
        IniFile &config = configWith(QByteArray("[MainWindow]\r\n") + line);
        WindowPlacement placement(&config);
        placement.loadWindowParams();
        EXPECT_EQ(placement.mode(), QStringLiteral("Full"));
    }
}

TEST_F(WindowPlacementTest, MaximisedBoundsAreNeverSaved)
{
    IniFile &config = configWith("");
    WindowPlacement placement(&config);
    placement.loadWindowParams();
    // ASSERT, because the check after the refused saves compares against this rectangle.
    ASSERT_TRUE(placement.saveWindowParams(QRect(100, 100, 800, 600)));

    placement.windowMaximised();
    EXPECT_TRUE(placement.isMaximised());
    EXPECT_FALSE(placement.saveWindowParams(QRect(0, 0, 1280, 1024))); // the maximised move
    EXPECT_FALSE(placement.saveWindowParams(QRect(0, 0, 1280, 1024))); // closing while maximised
    // Both refused saves left the earlier bounds in place.
    EXPECT_EQ(stored(QStringLiteral("MainWindowFull")), QRect(100, 100, 800, 600));

    // Restoring clears the flag first, so the move back is saved; in the Full
    // mode it also leaves an empty SubMode.
    placement.windowRestoredOrOther();
    EXPECT_FALSE(placement.isMaximised());
    EXPECT_TRUE(reread().valueExists(u"MainWindow", u"SubMode"));
    // The default "x" tells an empty stored value apart from a missing one.
    EXPECT_EQ(reread().readString(u"MainWindow", u"SubMode", QStringLiteral("x")), QString());
    EXPECT_TRUE(placement.saveWindowParams(QRect(110, 120, 800, 600)));
    EXPECT_EQ(stored(QStringLiteral("MainWindowFull")), QRect(110, 120, 800, 600));
}

TEST_F(WindowPlacementTest, WithoutAnOpenFileNothingIsReadOrWritten)
{
    // With a null file, loading falls back to Full, saves report failure and the mode callbacks do
    // nothing, so no config.ini appears.
    WindowPlacement placement(nullptr);
    placement.loadWindowParams();
    EXPECT_EQ(placement.mode(), QStringLiteral("Full"));
    EXPECT_FALSE(placement.saveWindowParams(QRect(1, 2, 300, 400)));
    placement.windowMaximised();
    placement.windowRestoredOrOther();
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(WindowPlacementTest, AFailedSaveIsReported)
{
    // The folder "missing" does not exist, so the write cannot succeed and the save must return
    // false.
    IniFile config(m_dir.filePath(QStringLiteral("missing/config.ini")));
    WindowPlacement placement(&config);
    EXPECT_FALSE(placement.saveWindowParams(QRect(1, 2, 300, 400)));
}

struct ScreenCase
{
    const char *name;
    QList<QRect> screens;
    QRect frame;
    QPoint expectedTopLeft;
};

void PrintTo(const ScreenCase &c, std::ostream *os) { *os << c.name; }

class TitleBarOnScreen : public ::testing::TestWithParam<ScreenCase>
{
};

TEST_P(TitleBarOnScreen, MovesOnlyAnUngrabbableWindow)
{
    const ScreenCase &c = GetParam();
    SCOPED_TRACE(c.name);
    const QRect result = keepTitleBarOnScreen(c.frame, c.screens);
    EXPECT_EQ(result.topLeft(), c.expectedTopLeft);
    // Only the position may change; the size must come back as given.
    EXPECT_EQ(result.size(), c.frame.size());
}

// Each case passes a list of screens. The first one acts as the primary, where a frame that fits
// on none of them is put at a 20 pixel margin.
const QRect Single(0, 0, 1280, 1024);
const QRect LeftOfTwo(0, 0, 1920, 1080);
const QRect RightOfTwo(1920, 0, 1280, 1024);
const QRect Above(-400, -1080, 1920, 1080); // a second screen above and to the left

// The right edge at -750 + 800 = 50 stays and at 49 is moved. A top of -29 leaves one row showing
// and stays, while -30 does not. A frame at y 1050 under the right screen is moved although the
// left screen reaches 1080, so each screen is tested on its own. With the primary at (100, 50) the
// fallback is (120, 70). With no screens the frame is left alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, TitleBarOnScreen,
    ::testing::Values(
        ScreenCase{"fully visible", {Single}, QRect(100, 100, 800, 600), QPoint(100, 100)},
        ScreenCase{"partly off to the left", {Single}, QRect(-30, 20, 1240, 964), QPoint(-30, 20)},
        ScreenCase{"50 pixels left to grab", {Single}, QRect(-750, 20, 800, 600), QPoint(-750, 20)},
        ScreenCase{"49 pixels left", {Single}, QRect(-751, 20, 800, 600), QPoint(20, 20)},
        ScreenCase{"off to the right", {Single}, QRect(5000, 20, 800, 600), QPoint(20, 20)},
        ScreenCase{"title bar above the screen", {Single}, QRect(100, -30, 800, 600), QPoint(20, 20)},
        ScreenCase{"one row of title bar showing", {Single}, QRect(100, -29, 800, 600), QPoint(100, -29)},
        ScreenCase{"below the screen", {Single}, QRect(100, 1024, 800, 600), QPoint(20, 20)},
        ScreenCase{"on the right screen", {LeftOfTwo, RightOfTwo}, QRect(2500, 100, 800, 600), QPoint(2500, 100)},
        ScreenCase{"across both screens", {LeftOfTwo, RightOfTwo}, QRect(1500, 10, 900, 600), QPoint(1500, 10)},
        ScreenCase{"beyond the right screen", {LeftOfTwo, RightOfTwo}, QRect(3180, 100, 800, 600), QPoint(20, 20)},
        ScreenCase{"under the shorter right screen", {LeftOfTwo, RightOfTwo}, QRect(2500, 1050, 500, 400),
                   QPoint(20, 20)},
        ScreenCase{"on a screen at negative coordinates", {LeftOfTwo, Above}, QRect(-300, -900, 800, 600),
                   QPoint(-300, -900)},
        ScreenCase{"off everything, back to the primary", {LeftOfTwo, Above}, QRect(-3000, -900, 800, 600),
                   QPoint(20, 20)},
        ScreenCase{"primary not at the origin", {QRect(100, 50, 1600, 900), Single}, QRect(9000, 9000, 800, 600),
                   QPoint(120, 70)},
        ScreenCase{"no screens known", {}, QRect(9000, 9000, 800, 600), QPoint(9000, 9000)}),
    [](const auto &info) { return std::to_string(info.index); });

} // namespace
