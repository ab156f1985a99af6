#pragma once

// What every fuzz target shares: the Qt application its code needs, a scratch
// folder in memory, and a check that turns a broken promise into a crash the
// fuzzer records.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>

// Every target links this file, whose LLVMFuzzerInitialize makes the Qt
// application object (offscreen, no messages on the console) before the
// first input; a target only defines LLVMFuzzerTestOneInput.

// A folder of the process's own, on a memory file system where there is one,
// removed when the process ends.
const QString &scratchFolder();

// Replaces the file's content; aborts when it cannot be written (the target
// would test nothing).
void writeScratchFile(const QString &path, QByteArrayView bytes);

// The fuzzer's input as bytes (a deep copy, so that Qt never reads past it).
inline QByteArray inputBytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// Aborts with the message when the condition does not hold: the fuzzer keeps
// the input that broke it.
void fuzzCheck(bool condition, const char *what, const QString &detail = {});
