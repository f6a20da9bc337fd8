#pragma once

#include "text/unitMonitorImport.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;
class QToolButton;

namespace wardlark
{

// A source file larger than this is not read (the import reads it whole into memory).
inline constexpr qint64 kImportFileLimit = 64LL * 1024 * 1024;
// From this many monitors on, OK asks before handing them over.
inline constexpr size_t kImportQuestionCount = 1000;
// The preview shows the lines of at most this many monitors, then says how many follow.
inline constexpr size_t kImportPreviewMonitors = 1000;
// The pause after the last change of the file or the template before the source is parsed.
inline constexpr int kImportParseDelayMs = 1500;

// Opens the import dialog (modal). True when the user pressed OK (or Ctrl+Enter) and, for a
// large import, confirmed its count; `monitors` then holds the parsed monitors, which the
// caller adds (AddImportedMonitors). Escape and Cancel answer false. Nothing is written
// anywhere before the caller adds the monitors.
bool ImportMonitors(QWidget* parent, std::vector<std::unique_ptr<TWardlark>>& monitors);

// The import dialog: the source file, the parsing template with its placeholder menu and the
// preview of the monitors the template finds, parsed again kImportParseDelayMs after every
// change (ParseMonitorImport).
class TDlgImport : public QDialog
{
    Q_OBJECT

public:
    explicit TDlgImport(QWidget* parent);

    // Reads `path` whole, once; a file that cannot be read (or is larger than
    // kImportFileLimit) leaves the source empty and says so. Schedules a parse. True when
    // the file was read.
    bool LoadFile(const QString& path);
    // Parses at once (what the delay timer does).
    void Parse();
    bool ParsePending() const;
    // OK: a pending parse runs first; a count of kImportQuestionCount or more asks.
    void accept() override;

    const TImportResult& Result() const { return result_; }
    std::vector<std::unique_ptr<TWardlark>> TakeMonitors() { return std::move(result_.Monitors); }
    const std::string& Source() const { return source_; }
    // The status line under the preview.
    QString StatusText() const;

private:
    void ChooseFile();
    void ShowPreview();

    std::string source_;
    QString fileMessage_; // what reading the file gave, shown before the parse's outcome
    TImportResult result_;
    QLineEdit* file_;
    QToolButton* browse_;
    QPlainTextEdit* template_;
    QToolButton* placeholders_;
    QPlainTextEdit* preview_;
    QLabel* status_;
    QTimer* delay_;
};

} // namespace wardlark
