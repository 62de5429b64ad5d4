#pragma once

// zivive-cli started for one test case, with a configuration folder of the
// case's own (XDG_CONFIG_HOME) and standard input that is not a terminal.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

struct CliResult {
    bool Finished = false;
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

// A configuration folder for one case, inside the test's own.
class ConfigHome {
  public:
    ConfigHome() : Dir_(Base().filePath(QStringLiteral("case-XXXXXX"))) {
        QDir(Dir_.path()).mkpath(QStringLiteral("zivive-programmer"));
    }
    // XDG_CONFIG_HOME for the program.
    QString Path() const { return Dir_.path(); }
    // Writes `name` into the program's folder (operators.tsv, ports.conf).
    bool Write(const QString& name, const QByteArray& text) const {
        QFile file(Dir_.filePath(QStringLiteral("zivive-programmer/") + name));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }
    // A file of the case's own, readable by its owner only.
    QString PrivateFile(const QString& name, const QByteArray& text) const {
        QFile file(Dir_.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            return {};
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return file.fileName();
    }

  private:
    static QDir Base() {
        QDir base(qEnvironmentVariable("XDG_CONFIG_HOME", QDir::tempPath()));
        base.mkpath(QStringLiteral("."));
        return base;
    }

    QTemporaryDir Dir_;
};

class Cli {
  public:
    Cli(const QStringList& args, const ConfigHome& config) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.Path());
        Process.setProcessEnvironment(env);
        Process.setProgram(QStringLiteral(ZIVIVE_CLI));
        Process.setArguments(args);
    }
    ~Cli() {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished();
        }
    }
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;

    void Start() {
        Process.start();
        Process.waitForStarted();
        Process.closeWriteChannel();
    }
    // What the program printed, once it has ended; Finished is false when it
    // did not end within `ms`.
    CliResult Wait(int ms = 20000) {
        CliResult result;
        result.Finished = Process.waitForFinished(ms);
        result.ExitCode = Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
        Out += Process.readAllStandardOutput();
        result.Out = Out;
        result.Err = Process.readAllStandardError();
        return result;
    }
    // Standard output so far.
    const QByteArray& OutSoFar() {
        Out += Process.readAllStandardOutput();
        return Out;
    }

    QProcess Process;

  private:
    QByteArray Out;
};

inline CliResult RunCli(const QStringList& args, const ConfigHome& config) {
    Cli cli(args, config);
    cli.Start();
    return cli.Wait();
}
