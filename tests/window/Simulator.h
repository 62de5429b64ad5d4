#pragma once

// zivive-sim started for one test: a simulated device on a pseudo-terminal,
// which keeps every byte it receives in a capture file.

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class Simulator {
  public:
    explicit Simulator(const QStringList& args) {
        Capture_ = Dir_.filePath("capture.bin");
        Process_.setProgram(QStringLiteral(ZIVIVE_SIM));
        Process_.setArguments(QStringList{"--capture", Capture_, "--log", Dir_.filePath("log")} +
                              args);
        Process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Process_.start();
        while (Process_.waitForReadyRead(5000) && !Process_.canReadLine()) {
        }
        Path_ = QString::fromLocal8Bit(Process_.readLine()).trimmed();
    }
    ~Simulator() {
        Process_.terminate();
        if (!Process_.waitForFinished(5000)) {
            Process_.kill();
            Process_.waitForFinished();
        }
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The device path of the simulator's end of the line; empty when it did not start.
    const QString& Path() const { return Path_; }
    // Every byte the simulator has received so far.
    QByteArray Captured() const {
        QFile file(Capture_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool IsRunning() const { return Process_.state() != QProcess::NotRunning; }

  private:
    QTemporaryDir Dir_;
    QString Capture_;
    QProcess Process_;
    QString Path_;
};
