#include "settings/push_url_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Looks the edit up by its object name on every call, so it also works after a hide and show;
// returns null when no child has that name.
QLineEdit *edit1(PushUrlDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("urlEdit"));
}

// Matches the caption exactly and returns the first push button that has it, or null, so the
// ASSERT_NE checks stop a test before a missing button is dereferenced.
QPushButton *buttonNamed(PushUrlDialog &dialog, const QString &text)
{
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

TEST(PushUrlDialogTest, StartsWithSchemeAndFocusInEdit)
{
    PushUrlDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Push url to user"));
    ASSERT_NE(edit1(dialog), nullptr);
    EXPECT_EQ(dialog.url(), QStringLiteral("http://"));
    EXPECT_NE(dialog.findChild<QLabel *>(), nullptr);
    EXPECT_EQ(dialog.findChild<QLabel *>()->text(), QStringLiteral("Push web page to user"));
    ASSERT_NE(buttonNamed(dialog, QStringLiteral("Ok")), nullptr);
    ASSERT_NE(buttonNamed(dialog, QStringLiteral("Cancel")), nullptr);
    EXPECT_TRUE(buttonNamed(dialog, QStringLiteral("Ok"))->isDefault());

    dialog.show();
    // Focus is only set once the dialog is shown, so this check has to follow show().
    EXPECT_EQ(dialog.focusWidget(), edit1(dialog));

    // Each showing puts the focus back into the edit.
    QTest::keyClick(edit1(dialog), Qt::Key_Tab);
    // Asserted rather than expected: if Tab left the focus in the edit, the check after hide and
    // show would pass without proving the focus was put back.
    ASSERT_NE(dialog.focusWidget(), edit1(dialog));
    dialog.hide();
    dialog.show();
    EXPECT_EQ(dialog.focusWidget(), edit1(dialog));
}

TEST(PushUrlDialogTest, EnterPressesOkAndPassesTheAddressAsTyped)
{
    PushUrlDialog dialog;
    dialog.setUrl(QStringLiteral("http://"));
    dialog.show();
    // Typing goes after the preset scheme; nothing is added or trimmed.
    QTest::keyClicks(edit1(dialog), QStringLiteral("www.example.com/offer?a=1&b= x "));
    // Return in the edit reaches the default Ok button, so the dialog is accepted and hidden
    // without a mouse click.
    QTest::keyClick(edit1(dialog), Qt::Key_Return);

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    // The expected text is the preset scheme followed by the keystrokes verbatim, including the
    // inner and trailing spaces of "b= x ".
    EXPECT_EQ(dialog.url(), QStringLiteral("http://www.example.com/offer?a=1&b= x "));
}

TEST(PushUrlDialogTest, EnterOnUntouchedPresetAcceptsJustTheScheme)
{
    PushUrlDialog dialog;
    dialog.show();
    // Key_Enter is the keypad key, separate from Return in the previous test; both must accept.
    QTest::keyClick(edit1(dialog), Qt::Key_Enter);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.url(), QStringLiteral("http://"));
}

TEST(PushUrlDialogTest, OkAndCancelButtons)
{
    PushUrlDialog dialog;
    dialog.show();
    // setUrl on an already visible dialog still replaces the edit's text, so the accepted value is
    // the new address and not the preset.
    dialog.setUrl(QStringLiteral("https://example.org/"));
    QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Ok")), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.url(), QStringLiteral("https://example.org/"));

    // Shown again, as the push command does, and cancelled.
    dialog.setUrl(QStringLiteral("http://"));
    dialog.show();
    QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());

    dialog.show();
    QTest::keyClick(edit1(dialog), Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    dialog.show();
    dialog.close();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

} // namespace
