#pragma once

// A real core in a test's temporary folder, made as start-up makes it.

#include "common/test_files.h"

#include "core/console_core.h"
#include "platform/app_paths.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QSignalSpy>
#include <QString>

#include <memory>

// Constructs `core` over `folder` (both its data and its program folder) and
// runs initialize. A `config` that is not empty is written to config.ini
// first. Any failure fails the test, initialize's with its error text; the
// core is kept as far as it got.
inline void createFormedCore(std::unique_ptr<ConsoleCore> &core, const QString &folder, const QByteArray &config,
                             AccountStore &account, const Clock &clock, ConsoleView &view, SoundPlayer &sounds)
{
    if (!config.isEmpty()) {
        ASSERT_NO_FATAL_FAILURE(writeFile(QDir(folder).filePath(QStringLiteral("config.ini")), config));
    }
    core = std::make_unique<ConsoleCore>(AppPaths(folder, folder), account, clock, view, sounds);
    QString error;
    ASSERT_TRUE(core->initialize(&error)) << error.toStdString();
}

// Runs one poll cycle (the first one starts polling) and waits until it has
// ended; a cycle that does not end within a generous bound fails the test.
inline void runPollCycle(ConsoleCore &core)
{
    QSignalSpy finished(&core, &ConsoleCore::pollCycleFinished);
    if (core.pollTimerEnabled())
        core.pollNow();
    else
        core.startPolling();
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(20000)) << "the poll cycle did not end";
    }
}
