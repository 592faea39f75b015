#pragma once
// "Render to file..." and "Export project..." of the main window: montavo-cli render or
// export run as a program of their own on the window's document, settings and rule sources,
// with the decisions made in the window so far (the rules' own when none were made), so the
// file is what montavo-cli writes for the same result list. A progress dialog follows the
// render and can cancel it; a cancelled render still finishes a playable file.

#include <QString>
#include <QStringList>

class TFormMainDemo;

class TRenderJob {
public:
    // format: empty for a render, else the export's --format (mlt, kdenlive, otio, edl).
    TRenderJob(TFormMainDemo& window, QString output, QString format = {});

    // montavo-cli beside this program, else on the PATH.
    static QString CliProgram();
    // The command line for the window's settings and the result list saved at decisions
    // (empty: none).
    QStringList Arguments(const QString& decisions) const;

    // Runs it, with a progress dialog when shown; true when it succeeded. The message says
    // what montavo-cli said when it failed or was cancelled.
    bool Run(bool show_progress = true);
    const QString& Message() const { return message_; }

private:
    TFormMainDemo& window_;
    QString output_;
    QString format_;
    QString message_;
};
