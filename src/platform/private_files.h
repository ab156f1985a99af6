#pragma once

#include <QByteArrayView>
#include <QString>

// The program's files hold the operator's secrets (the enciphered account
// password, the proxy password in config.ini, the visitors' history), so they
// are the operator's alone: files are created readable and writable by their
// owner only (0600) and the folders the program creates are the owner's only
// (0700), whatever the umask. A file that already exists keeps its owner's
// bits and loses every bit for the group and others when the program writes
// it, so an installation made by an earlier version is tightened as it goes.
//
// A link in place of one of these files is never followed to be written,
// created or tightened: what it points to may be another file of the
// operator's (or a disk that is not mounted), which the program has no
// business changing. Such a path is refused with a reason.

// Creates `folder` and every missing folder above it, each owner-only. False
// when the folder does not exist afterwards.
bool makePrivatePath(const QString &folder);

// Why `path` cannot be one of the program's files: it is a link (whether or
// not its target exists) or something other than a regular file. Empty when
// it is a regular file or nothing is there.
QString whyNotARegularFile(const QString &path);

// Makes `path` ready for a writer that cannot be told which mode to use (a
// database engine): creates its folder as makePrivatePath does and an empty
// owner-only file when it is missing, or takes the group's and others' bits
// off an existing file. False, with the reason in *error when given, when the
// path is a link or not a regular file, or the file could not be created or
// its mode not changed.
bool preparePrivateFile(const QString &path, QString *error = nullptr);

// Replaces the file at `path` with `content` as a whole, or leaves it as it
// was: the bytes go to a new owner-only file beside it (named after it, with a
// random suffix), which is flushed to the disk and renamed over the old one
// only when every byte is written. A full disk, a failing write or a link in
// place of the file leaves the old file untouched, returns false and says why
// in *error. The folder must exist.
bool replacePrivateFile(const QString &path, QByteArrayView content, QString *error = nullptr);
