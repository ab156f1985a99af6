#pragma once

#include <QFileDevice>
#include <QString>

// The program's files hold the operator's secrets (the enciphered account
// password, the proxy password in config.ini, the visitors' history), so they
// are the operator's alone: files are created readable and writable by their
// owner only (0600) and the folders the program creates are the owner's only
// (0700), whatever the umask. A file that already exists keeps its owner's
// bits and loses every bit for the group and others when the program writes
// it, so an installation made by an earlier version is tightened as it goes.

// Creates `folder` and every missing folder above it, each owner-only. False
// when the folder does not exist afterwards.
bool makePrivatePath(const QString &folder);

// The permissions a file at `path` is to have when it is written now: the
// owner's bits of an existing file, read and write for a new one.
QFileDevice::Permissions privateFilePermissions(const QString &path);

// Makes `path` ready for a writer that cannot be told which mode to use (a
// settings library, a database engine): creates its folder as makePrivatePath
// does and an empty owner-only file when it is missing, or takes the group's
// and others' bits off an existing file. False when the file could not be
// created or its mode not changed.
bool preparePrivateFile(const QString &path);
