#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

// A profile file ("config.ini", "stats.ini") with the semantics of Windows'
// profile functions, kept as the file's own lines of Windows-1251 bytes:
// - sections and keys match without regard to letter case; the first match wins;
// - values read back without surrounding blanks, and without one pair of
//   matching quotes ("..." or '...') around the whole value; a value that
//   these rules would change is written inside double quotes, so every value
//   written reads back as it was (line breaks excepted: they become blanks);
// - an integer is optional blanks, an optional sign and decimal digits; anything
//   else (or a missing key) reads as the caller's default; a boolean is an
//   integer, non-zero meaning true;
// - writing a key changes its line in place, or appends it at the end of its
//   section, or appends a new section at the end of the file; every other line
//   (comments, unknown keys, blank lines) stays as it was, in its order.
// The file is the operator's alone: a new one is created owner-only (0600)
// and an existing one loses the group's and others' bits when it is saved.
// Every write saves the whole file atomically (a temporary file, then a rename)
// unless a Batch is open, which saves once when it closes. A failed save keeps
// the change in memory, so the next successful save writes it.
class IniFile
{
public:
    explicit IniFile(QString path);

    const QString &path() const { return m_path; }
    // Re-reads the file; a missing file reads as empty. False when it exists
    // but cannot be read: such a file is never overwritten (save() fails), so
    // a passing read problem cannot cost the operator the whole file.
    bool reload();

    bool sectionExists(QStringView section) const;
    bool valueExists(QStringView section, QStringView key) const;

    QString readString(QStringView section, QStringView key, const QString &defaultValue = {}) const;
    int readInteger(QStringView section, QStringView key, int defaultValue) const;
    qint64 readInt64(QStringView section, QStringView key, qint64 defaultValue) const;
    bool readBool(QStringView section, QStringView key, bool defaultValue) const;

    // The "Count" key of a list section (lists are written whole: "Count", then
    // numbered keys), clamped to 0..MaxListCount so that a damaged or hostile
    // file cannot make a reader allocate without bound.
    static constexpr int MaxListCount = 100000;
    int readListCount(QStringView section) const;

    // Each returns false when the file could not be saved (lastError() says why).
    bool writeString(QStringView section, QStringView key, const QString &value);
    bool writeInteger(QStringView section, QStringView key, qint64 value);
    bool writeBool(QStringView section, QStringView key, bool value);
    bool eraseSection(QStringView section);

    // Saves now; false with lastError() on failure.
    bool save();
    const QString &lastError() const { return m_lastError; }

    // Defers saving until the outermost Batch ends; then saves once. A caller
    // that needs the result calls save() as the batch's last step.
    class Batch
    {
    public:
        explicit Batch(IniFile &file);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        IniFile &m_file;
    };

private:
    bool saveUnlessBatched();

    QString m_path;
    QList<QByteArray> m_lines; // without line ends
    QString m_lastError;
    int m_batchDepth = 0;
    bool m_dirty = false;
    bool m_unreadable = false;
};
