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
