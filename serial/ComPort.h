#pragma once

// The serial adapter: a port of the PC, chosen as "Com1".."Com16", opened as
// a posix::SerialLine with the device's line settings (9600 bit/s, 8 data
// bits, no parity, 1 stop bit, no flow control, DTR and RTS off). It offers the
// programming run the operations of a SerialLink and reports received data
// and a lost device as signals on the thread that owns it.
//
// It opens serial lines only: not a file, a folder, a FIFO, a device of
// another kind, nor the terminal the program runs in. While open, the line is
// held on one descriptor and locked by its device number, so every name of it
// counts, root obeys it like anyone, and the kernel lets go when the program
// ends however it ends: a second opener is told the port is busy and by which
// process. What crosses the line passes through the line's two fixed buffers
// only, wiped as it goes, so that no copy of a command (the password's)
// outlives the moment it is needed.
//
// The bytes that cross the line can be traced: the logging category
// "zivive.serial" at debug level (off unless turned on, e.g. with
// QT_LOGGING_RULES="zivive.serial.debug=true") gets one message per command
// sent and one per burst of bytes received, each with the time of day, and
// never the password (see TraceMask.h).

#include "Commands.h"
#include "LineTrace.h"
#include "PortMap.h"
#include "PortWords.h"
#include "ProgrammingRun.h"
#include "SerialLine.h"
#include "SerialLink.h"
#include "SerialPorts.h"

#include <QLoggingCategory>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTime>

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

class QTimer;

Q_DECLARE_LOGGING_CATEGORY(SerialTrace)

namespace zivive {

class ComPort : public QObject, public SerialLink {
    Q_OBJECT

  public:
    // Bytes that may wait to go out. A send that would leave more waiting is refused whole.
    static constexpr qint64 OutSize = static_cast<qint64>(MaxCommandBytes);

    explicit ComPort(PortMap ports = PortMap(), QObject* parent = nullptr);
    ~ComPort() override;

    void Open(std::uint16_t number) override;
    // The number opened last.
    std::uint16_t ComNumber() const { return ComNumber_; }
    void Close() override;
    bool IsOpen() const override;
    void PutString(std::string_view text) override;
    char GetChar() override;
    void HideInTrace(std::string_view secret) override;

    // Bytes that PutString accepted and the system has not taken yet.
    qint64 BytesToWrite() const { return static_cast<qint64>(Line_.Pending()); }

    const PortMap& Ports() const { return Ports_; }
    void SetWording(PortWording wording) { Wording_ = std::move(wording); }
    // Where the serial ports present come from when messages name them:
    // zivive::PresentPorts, unless given another source (an empty one puts
    // that back).
    using PresentPortsSource = std::function<std::vector<PresentPort>()>;
    void SetPresentPorts(PresentPortsSource source) {
        PresentPorts_ = source ? std::move(source) : zivive::PresentPorts;
    }
    // Looks at the ports present now: each adapter seen for the first time
    // gets its entry (zivive::GiveNewPorts), in the map and in its ports.conf.
    struct PortsLook {
        std::vector<PresentPort> Present;
        // For the user: entries given again (which opened another adapter until
        // now), entries kept for this run only, adapters left without one.
        QStringList Messages;
    };
    PortsLook LookAtPorts();
    // The device that the current entry opens.
    QString DeviceName() const { return QString::fromStdString(Ports_.Device(ComNumber_)); }
    // For a run on entry `number` that ended as `failure`: the advice to use
    // a USB adapter that is present, when the entry opened a port of the PC
    // that did not answer (see zivive::AdapterHint); else empty.
    QString AdapterHint(int number, const FailureReason& failure) const;

  signals:
    // `Count` received bytes are waiting; GetChar takes them one at a time.
    void TriggerAvail(zivive::ComPort* CP, quint16 Count);
    // The open port lost its device (adapter pulled out, far end closed); once
    // per opening. The port stays open until Close.
    void DeviceLost(const QString& message);

  private:
    void OpenLine();
    // Why the current entry did not open, as the core words the facts.
    QString FailureMessage(const OpenFailure& failure) const;
    // The line has bytes, or has hung up: hands the bytes on, or reports the loss.
    void LineReadable();
    // The line has room: sends what waits.
    void LineWritable();
    // Reports a hang-up the line has seen and not told yet.
    void CheckHangUp();
    // The current port as messages name it.
    QString Describe() const;

    // The trace: each line a message of the category "zivive.serial".
    void Trace(const LineTrace::Lines& lines) const;
    // Traces the bytes received and not traced yet.
    void TraceReceivedSoFar();

    PortMap Ports_;
    PortWording Wording_;
    PresentPortsSource PresentPorts_ = zivive::PresentPorts;
    std::uint16_t ComNumber_ = 0;
    // Counts the openings, so that a late report belongs to its own.
    quint64 Openings_ = 0;
    // The open line, watched for bytes and a hang-up, and for room while
    // bytes wait to be sent.
    posix::SerialLine Line_;
    QSocketNotifier* Readable_ = nullptr;
    QSocketNotifier* Writable_ = nullptr;
    // What the trace shows of each direction: a burst of received bytes is
    // one message, sent once the line has been quiet for a moment.
    LineTrace LineTrace_;
    QTimer* ReceivedQuiet_;
};

} // namespace zivive
