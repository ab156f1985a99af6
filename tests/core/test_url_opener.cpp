#include "common/fake_message_boxes.h"

#include "core/ui_seams.h"

#include <gtest/gtest.h>

// A link that the desktop cannot open (on a machine without xdg-open) is
// not silent: the operator is told which address could not be opened.
// Addresses refused as untrusted are never handed on and raise no box.
TEST(DesktopUrlOpener, TellsWhichAddressCouldNotBeOpened)
{
    FakeMessageBoxes boxes;
    QList<QUrl> launched;
    bool desktopOpens = false;
    DesktopUrlOpener urls(boxes, true, [&](const QUrl &url) {
        launched.append(url);
        return desktopOpens;
    });

    const QUrl page(QStringLiteral("https://www.example.com/help?topic=1"));
    EXPECT_FALSE(urls.open(page));
    ASSERT_EQ(boxes.ofKind(QStringLiteral("error")).size(), 1);
    EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Brightquill"));
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("https://www.example.com/help?topic=1")))
        << boxes.boxes[0].text.toStdString();

    EXPECT_FALSE(urls.openLocalFile(QStringLiteral("/opt/bq/html/how_it_works.html")));
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_TRUE(boxes.boxes[1].text.contains(QStringLiteral("/opt/bq/html/how_it_works.html")));
    EXPECT_EQ(launched.value(1), QUrl::fromLocalFile(QStringLiteral("/opt/bq/html/how_it_works.html")));

    EXPECT_FALSE(urls.open(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_EQ(launched.size(), 2) << "a refused address reaches the desktop";
    EXPECT_EQ(boxes.boxes.size(), 2);

    desktopOpens = true;
    EXPECT_TRUE(urls.open(QUrl(QStringLiteral("mailto:ann@example.com"))));
    EXPECT_EQ(boxes.boxes.size(), 2);
}

// An address built from a visitor's fields (a page address, a mailto: with
// the visitor's name and e-mail) can run to tens of thousands of characters:
// the box shows its start, cut with an ellipsis.
TEST(DesktopUrlOpener, ShowsTheStartOfAVeryLongAddress)
{
    const QString longPart(20000, QLatin1Char('a'));
    const struct
    {
        const char *name;
        QString address;
        bool localFile;
    } cases[] = {
        {"page", QStringLiteral("https://www.example.com/") + longPart, false},
        {"mailto", QStringLiteral("mailto:") + longPart + QStringLiteral("@example.com"), false},
        {"local file", QStringLiteral("/opt/bq/") + longPart, true},
    };
    for (const auto &c : cases) {
        FakeMessageBoxes boxes;
        DesktopUrlOpener urls(boxes, true, [](const QUrl &) { return false; });
        EXPECT_FALSE(c.localFile ? urls.openLocalFile(c.address) : urls.open(QUrl(c.address))) << c.name;
        ASSERT_EQ(boxes.ofKind(QStringLiteral("error")).size(), 1) << c.name;
        const QString &text = boxes.boxes[0].text;
        EXPECT_LT(text.size(), 500) << c.name;
        EXPECT_TRUE(text.contains(c.address.left(200) + QStringLiteral("a"))) << c.name;
        EXPECT_TRUE(text.contains(QChar(0x2026))) << c.name;
        EXPECT_TRUE(text.endsWith(QStringLiteral("The desktop has no program to open it (xdg-open)."))) << c.name;
    }
}
