/*
 * Tests the error form. It must have a fixed size, a titled group box and a centred label that
 * does not wrap. A message must be set as plain text, so markup shows exactly as typed.
 * showMessage must run modally and return once the form is closed, either by its close button or
 * by closing the window.
 */
#include "settings/error_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Returns null when no label has this object name.
QLabel *errorLabel(ErrorForm &form)
{
    return form.findChild<QLabel *>(QStringLiteral("error_label"));
}

TEST(ErrorFormTest, FixedBoxWithErrorGroupAndCentredLabel)
{
    ErrorForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Brightquill"));
    EXPECT_EQ(form.size(), QSize(273, 118));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    ASSERT_NE(form.findChild<QGroupBox *>(), nullptr);
    EXPECT_EQ(form.findChild<QGroupBox *>()->title(), QStringLiteral(" Error "));

    QLabel *label = errorLabel(form);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->size(), QSize(225, 45));
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    EXPECT_FALSE(label->wordWrap());
}

TEST(ErrorFormTest, MessageIsShownAsPlainText)
{
    ErrorForm form;
    // A message may quote the service: markup stays visible as typed.
    const QString text = QStringLiteral("<b>refused</b> & <img src=x>");
    form.setMessage(text);
    QLabel *label = errorLabel(form);
    // Plain text keeps the label from rendering the tags and the image reference in the message.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(form.message(), text);
}

// showMessage does not return until the form closes. So the checks and the close run from a
// zero-delay timer that fires inside its modal loop, and the captured values are tested after it
// returns.
TEST(ErrorFormTest, ShowMessageRunsModallyUntilClose)
{
    ErrorForm form;
    bool wasModal = false;
    QString shown;
    QTimer::singleShot(0, &form, [&] {
        // Captured while the loop runs, because the form is already hidden once showMessage
        // returns.
        wasModal = form.isVisible() && QApplication::activeModalWidget() == &form;
        shown = errorLabel(form)->text();
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("CloseButton")), Qt::LeftButton);
    });
    form.showMessage(QStringLiteral("Message could not be sent"));

    EXPECT_TRUE(wasModal);
    EXPECT_EQ(shown, QStringLiteral("Message could not be sent"));
    EXPECT_FALSE(form.isVisible());

    // Shown again with another message, closed by its close box.
    QTimer::singleShot(0, &form, [&] {
        shown = errorLabel(form)->text();
        // Uses the window's own close instead of the button, showing that this also ends the modal
        // loop.
        form.close();
    });
    form.showMessage(QStringLiteral("Second"));
    EXPECT_EQ(shown, QStringLiteral("Second"));
    EXPECT_FALSE(form.isVisible());
}

} // namespace
