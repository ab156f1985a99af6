#include <QCoreApplication>
#include <QTextStream>

#include <curl/curl.h>

int main(int argc, char *argv[])
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brightquill"));
    QTextStream(stdout) << "Brightquill is built; its main window is not there yet.\n";
    curl_global_cleanup();
    return 0;
}
