/*
 * Gives every fuzz target its shared setup: LLVMFuzzerInitialize builds one offscreen Qt
 * application before the first input, scratchFolder makes one temporary folder on first use, and
 * fuzzCheck turns a failed condition into an abort that the fuzzer records as a crash.
 */
#include "fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Warnings of Qt's parsers about hostile input are expected by the thousand;
// fatal messages still end the run.
void quietMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Every other message type is silently dropped.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "qFatal: %s\n", qPrintable(message));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Made once and never destroyed: the fuzzer leaves through exit(), when
    // Qt's own globals may already be gone.
    static QGuiApplication *application = nullptr;
    // A second call reuses the existing application instead of making another.
    if (!application) {
        // Set before the application is built, because QGuiApplication picks its platform when it
        // is constructed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(quietMessageHandler);
        application = new QGuiApplication(*argc, *argv);
    }
    return 0;
}

const QString &scratchFolder()
{
    static const std::unique_ptr<QTemporaryDir> folder = [] {
        const QString shm = QStringLiteral("/dev/shm");
        // /dev/shm is used only when it is a writable folder; otherwise the system's temporary
        // folder is used.
        const QString base = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
        auto dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/bq-fuzz-XXXXXX"));
        fuzzCheck(dir->isValid(), "the scratch folder could not be made", dir->errorString());
        return dir;
    }();
    static const QString path = folder->path();
    return path;
}

void writeScratchFile(const QString &path, QByteArrayView bytes)
{
    QFile file(path);
    // Truncate ensures a shorter file leaves no bytes of the previous input behind.
    fuzzCheck(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "a scratch file could not be opened", path);
    fuzzCheck(file.write(bytes.data(), bytes.size()) == bytes.size(), "a scratch file could not be written", path);
}

void fuzzCheck(bool condition, const char *what, const QString &detail)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  %s\n", detail.toUtf8().constData());
    std::abort();
}
