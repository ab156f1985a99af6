#include "about_box.h"

#include "core/ui_seams.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef BQ_PROGRAM_VERSION
// A build that defines no version gets an empty one here, and versionLine then writes the bare
// "Version:" label.
#define BQ_PROGRAM_VERSION ""
#endif

namespace {

// Name of the dynamic property that holds each link's QUrl; createLink sets it and eventFilter
// reads it, so both must use this one name.
const char *const LinkUrlProperty = "linkUrl";
const QColor LinkColour(0, 0, 255);
// Qt date pattern: abbreviated month name, two-digit day, four-digit year; the month name comes
// from the QLocale used in versionLine.
const QString DateFormat = QStringLiteral("MMM dd yyyy");

QString defaultVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    // A version set on the application wins; the compile-time version is used only when
    // applicationVersion() is empty.
    return version.isEmpty() ? QStringLiteral(BQ_PROGRAM_VERSION) : version;
}

} // namespace

const QUrl AboutBox::HomePageUrl(QStringLiteral("https://www.brightquill.example/"));
const QUrl AboutBox::SupportUrl(QStringLiteral("https://www.brightquill.example/support"));
const QUrl AboutBox::SubscribeUrl(QStringLiteral("https://www.brightquill.example/subscribe"));

// The version and program file start from the running application and can be replaced through the
// setters before the box is shown.
AboutBox::AboutBox(const QIcon &applicationIcon, UrlOpener &urlOpener, QWidget *parent)
    : QDialog(parent)
    , m_urlOpener(urlOpener)
    , m_version(defaultVersion())
    , m_programFile(QCoreApplication::applicationFilePath())
{
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                   | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("picturePanel"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setBackgroundRole(QPalette::Base);
    panel->setAutoFillBackground(true);

    auto *productName = new QLabel(QStringLiteral("Brightquill"), panel);
    productName->setObjectName(QStringLiteral("ProductName"));
    QFont nameFont(QStringLiteral("Arial"));
    nameFont.setPixelSize(16);
    nameFont.setBold(true);
    productName->setFont(nameFont);

    auto *picture = new QLabel(panel);
    picture->setObjectName(QStringLiteral("ProgramIcon"));
    // The pixmap is taken at 32 by 32 and the label is fixed to the same size, so the name row
    // does not grow around the icon.
    picture->setPixmap(applicationIcon.pixmap(32, 32));
    picture->setFixedSize(32, 32);

    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(picture);
    nameRow->addWidget(productName);
    nameRow->addStretch();

    auto *slogan = new QLabel(QStringLiteral("Live Support system for everyone!"), panel);
    // Placeholder text only: showEvent replaces it with versionLine() each time the box appears.
    m_versionLabel = new QLabel(QStringLiteral("Version:"), panel);
    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
    m_versionLabel->setTextFormat(Qt::PlainText);
    auto *notice = new QLabel(QStringLiteral("\u00A9 2026 the Brightquill developers"), panel);
    notice->setObjectName(QStringLiteral("Copyright"));

    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setSpacing(4);
    panelLayout->addLayout(nameRow);
    panelLayout->addWidget(slogan);
    panelLayout->addWidget(m_versionLabel);
    panelLayout->addWidget(notice);
    panelLayout->addSpacing(6);
    panelLayout->addWidget(createLink(QStringLiteral("Home page"), QStringLiteral("HomePageLink"), HomePageUrl));
    panelLayout->addWidget(
        createLink(QStringLiteral("Get Online support"), QStringLiteral("SupportLink"), SupportUrl));
    panelLayout->addWidget(
        createLink(QStringLiteral("Subscribe to service!"), QStringLiteral("SubscribeLink"), SubscribeUrl));
    panelLayout->addStretch();

    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("CloseButton"));
    close->setDefault(true);
    // Close ends the box with QDialog::Accepted.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(panel, 1);
    layout->addLayout(buttons);

    // The layout must fit inside this fixed 308 by 246 size; nothing resizes the box later.
    setFixedSize(308, 246);
}

AboutBox::~AboutBox() = default;

void AboutBox::setVersion(const QString &version)
{
    // Only stored: the label picks it up at the next showEvent, not while the box is already
    // visible.
    m_version = version;
}

void AboutBox::setProgramFile(const QString &path)
{
    m_programFile = path;
}

QString AboutBox::versionLine() const
{
    // No blank follows "Version:" when the version is empty; a version "1.2" gives "Version: 1.2".
    QString line = m_version.isEmpty() ? QStringLiteral("Version:") : QStringLiteral("Version: ") + m_version;
    // The date of the program file, written in a format of its own: the
    // program-wide date format stays as it is, so other windows keep theirs.
    const QFileInfo file(m_programFile);
    // The date is added only when a path is set, the file exists and its timestamp is valid;
    // otherwise the line holds the version alone.
    if (!m_programFile.isEmpty() && file.exists()) {
        const QDateTime changed = file.lastModified();
        if (changed.isValid())
            line += QStringLiteral("  -  ") + QLocale().toString(changed.date(), DateFormat);
    }
    return line;
}

void AboutBox::showEvent(QShowEvent *event)
{
    m_versionLabel->setText(versionLine());
    QDialog::showEvent(event);
}

QLabel *AboutBox::createLink(const QString &text, const QString &objectName, const QUrl &url)
{
    // Created without a parent; the panel layout reparents it when the label is added.
    auto *link = new QLabel(text);
    link->setObjectName(objectName);
    link->setTextFormat(Qt::PlainText);
    link->setCursor(Qt::PointingHandCursor);
    link->setProperty(LinkUrlProperty, url);
    // Maximum horizontal policy keeps the label as wide as its text, so clicks beside the words do
    // not hit the link.
    link->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    QFont font = link->font();
    font.setBold(true);
    font.setUnderline(true);
    link->setFont(font);
    QPalette palette = link->palette();
    // On the panel's window colour a label draws with the text role.
    palette.setColor(QPalette::WindowText, LinkColour);
    palette.setColor(QPalette::Text, LinkColour);
    link->setPalette(palette);
    // The dialog itself receives the label's events through eventFilter.
    link->installEventFilter(this);
    return link;
}

bool AboutBox::eventFilter(QObject *watched, QEvent *event)
{
    // qobject_cast drops every watched object that is not a label, and those fall through to the
    // base filter.
    auto *link = qobject_cast<QLabel *>(watched);
    if (link && event->type() == QEvent::MouseButtonRelease) {
        const QVariant url = link->property(LinkUrlProperty);
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Only a left-button release inside the label opens the URL; pressing on the link and
        // releasing outside it opens nothing.
        if (url.isValid() && mouse->button() == Qt::LeftButton
            && link->rect().contains(mouse->position().toPoint())) {
            m_urlOpener.open(url.toUrl());
            // The handled release is consumed; every other event goes on to QDialog.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
