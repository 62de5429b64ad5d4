// zivive-cli program: the values checked and read, then the run on the port.

#include "Cli.h"

#include "CodePage.h"
#include "Commands.h"
#include "Console.h"
#include "ConsoleRun.h"
#include "Host.h"
#include "NearestName.h"
#include "OperatorTable.h"
#include "Password.h"
#include "PortNumber.h"
#include "PortWords.h"
#include "RunLog.h"
#include "Secrets.h"
#include "Station.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace zivive::cli {

namespace {

// Runs `action` when the scope is left, however it is left.
template <typename F> class ScopeGuard {
  public:
    explicit ScopeGuard(F action) : Action_(std::move(action)) {}
    ~ScopeGuard() { Action_(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

  private:
    F Action_;
};

// Where the run goes: an entry Com1..Com16, or a device named in the
// system's own way; or why neither.
std::variant<RunSettings, std::string> ResolvePort(const std::string& given, Console& console) {
    RunSettings settings;
    const host::SystemWords& words = host::Words();
    const PortName name = ReadPortName(given, host::Naming());
    if (name.What == PortName::Kind::Refused) {
        return "--port " + given + ": " + name.Why;
    }
    if (name.What == PortName::Kind::Entry) {
        PortMap ports = host::EntryMap();
        // An adapter plugged in for the first time gets its entry before the
        // entry given is looked up: the one the user was told of may be it.
        const GivenPorts news = host::GiveNewPorts(ports, host::PresentPorts());
        for (const std::string& note : news.Notes) {
            console.Note(note);
        }
        for (const std::string& warning : news.Messages) {
            console.Warning(warning);
        }
        if (!ports.Errors().empty()) {
            // A broken line may be the one meant to map this entry: rather
            // than open another device, nothing is done until it is fixed.
            return ports.ErrorText() + ". Fix the file, or give " + words.DeviceKind +
                   " with --port.";
        }
        if (const std::string clash = name.AlsoPort ? PortNameClash(name.Number, ports) : "";
            !clash.empty()) {
            // Neither port is the one the user surely meant.
            return "--port " + given + ": " + clash;
        }
        settings.ComNumber = static_cast<std::uint16_t>(name.Number);
        const std::string device = ports.Device(name.Number);
        settings.PortName = PortLabel(name.Number, device, false, host::DeviceNode(device));
        settings.Ports = std::move(ports);
        return settings;
    }
    const std::optional<std::string> device = host::DeviceName(given);
    if (!device && name.What == PortName::Kind::NoEntry) {
        return "--port " + given + ": choose Com1 to Com" + std::to_string(PortCount) +
               ", or give " + words.DeviceKind;
    }
    if (!device) {
        return "--port " + given + ": give Com1 to Com" + std::to_string(PortCount) + ", or " +
               words.DeviceKind + " such as " + words.DeviceExample;
    }
    // A device opens through a map of its own; the user's ports.conf is not read.
    settings.Ports.Map(1, *device);
    settings.ComNumber = 1;
    settings.PortName = PortLabel(1, *device, true);
    settings.DirectPath = true;
    return settings;
}

// The settings of a station: each port it takes names its device.
RunSettings StationSettings() {
    RunSettings settings;
    settings.PortName = "any port";
    settings.DirectPath = true;
    return settings;
}

// The link's trace asked for the way the window takes it, QT_LOGGING_RULES.
bool TraceRequested();

// A device path that does not exist, in the words the link would use
// when it tried to open it.
std::optional<std::string> MissingDevice(const RunSettings& settings) {
    if (settings.DirectPath && !host::Exists(settings.PortName)) {
        return OpenFailureMessage(settings.ComNumber, settings.Ports.Device(settings.ComNumber),
                                  OpenFailure{OpenFailure::Kind::NoDevice, {}, 0, {}}, {},
                                  PortWording{.ByPath = true}, host::PresentPorts(),
                                  settings.Ports);
    }
    return std::nullopt;
}

// Why a value cannot go over the line, or nothing when it can: its command
// would be longer than MaxCommandBytes. A password is never shown, not even
// one character of it.
std::optional<std::string> CheckValue(int step, const std::string& bytes) {
    if (bytes.size() > MaxValueBytes) {
        return "the " + std::string(ValueName(step)) + " is " + std::to_string(bytes.size()) +
               " characters long; the device takes at most " + std::to_string(MaxValueBytes);
    }
    return std::nullopt;
}

// `text`, the value of `step`, as code-page bytes, or why it cannot be. Of
// the password (step 3) a character is named only when it is a line end, a
// NUL or another character nobody types as part of one; a visible one is not
// shown.
std::optional<std::string> ToBytes(const std::string& text, int step, Console& console) {
    if (const auto bad = FirstWithoutByte(text)) {
        console.Error("the " + std::string(ValueName(step)) + " holds " +
                      UnsendableCharacter(*bad, step == 3));
        return std::nullopt;
    }
    return Utf8ToCodePage(text);
}

// Opens the run log the request names, if any, into `settings`; false (and
// why printed) when it cannot be opened. Done before anything goes to the
// device and before the password is asked for.
bool OpenLog(const ProgramRequest& request, RunSettings& settings, Console& console) {
    if (!request.LogFile) {
        return true;
    }
    std::variant<std::unique_ptr<RunLog>, std::string> log = RunLog::Open(*request.LogFile);
    if (const auto* error = std::get_if<std::string>(&log)) {
        console.Error(*error);
        return false;
    }
    settings.Log = std::move(std::get<std::unique_ptr<RunLog>>(log));
    return true;
}

// Whether `pattern`, a category rule's name with '*' at its start or end or
// both, matches `name`.
bool RuleMatches(std::string_view pattern, std::string_view name) {
    const bool any = pattern == "*";
    if (any) {
        return true;
    }
    const bool head = !pattern.empty() && pattern.front() == '*';
    const bool tail = !pattern.empty() && pattern.back() == '*';
    if (head) {
        pattern.remove_prefix(1);
    }
    if (tail && !pattern.empty()) {
        pattern.remove_suffix(1);
    }
    if (head && tail) {
        return name.find(pattern) != std::string_view::npos;
    }
    if (head) {
        return name.size() >= pattern.size() &&
               name.substr(name.size() - pattern.size()) == pattern;
    }
    if (tail) {
        return name.substr(0, pattern.size()) == pattern;
    }
    return name == pattern;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

bool TraceRuled(std::string_view rules) {
    // Rules are "category[.level]=true|false", separated by ';' or line
    // breaks; a rule without a level holds for every level; the last rule
    // that matches the trace's category and level wins.
    bool on = false;
    while (!rules.empty()) {
        const std::size_t end = rules.find_first_of(";\n");
        const std::string_view rule = Trimmed(rules.substr(0, end));
        rules = end == std::string_view::npos ? std::string_view() : rules.substr(end + 1);
        const std::size_t equals = rule.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view name = Trimmed(rule.substr(0, equals));
        const std::string_view value = Trimmed(rule.substr(equals + 1));
        if (value != "true" && value != "false") {
            continue;
        }
        if (RuleMatches(name, "zivive.serial.debug") || RuleMatches(name, "zivive.serial")) {
            on = value == "true";
        }
    }
    return on;
}

// "--port any": the station, every serial port (any case).
bool AnyPort(std::string_view given) {
    return given.size() == 3 && std::tolower(static_cast<unsigned char>(given[0])) == 'a' &&
           std::tolower(static_cast<unsigned char>(given[1])) == 'n' &&
           std::tolower(static_cast<unsigned char>(given[2])) == 'y';
}

namespace {

bool TraceRequested() {
    const char* rules = std::getenv("QT_LOGGING_RULES");
    return rules != nullptr && TraceRuled(rules);
}

} // namespace

int Program(const ProgramRequest& request) {
    // A password is about to be read: from here to the end no core dump can carry it.
    host::KeepOutOfCoreDumps();
    Console console(request.Quiet);
    const bool station = AnyPort(request.Port);
    std::unique_ptr<host::StationHost> stationHost;
    if (station) {
        if (!request.Repeat) {
            return UsageFailure(console, "--port any programs the units that appear on any "
                                         "serial port, one after another: give it with --repeat");
        }
        // Asked before the password is, so that nobody types it for nothing.
        stationHost = host::MakeStationHost({true, "run the command again"},
                                            request.Trace || TraceRequested());
        if (!stationHost) {
            console.Error("--port any: this system has no station yet; give one port with --port");
            return ExitUsage;
        }
    }
    std::variant<RunSettings, std::string> port =
        station ? std::variant<RunSettings, std::string>(StationSettings())
                : ResolvePort(request.Port, console);
    if (const auto* error = std::get_if<std::string>(&port)) {
        console.Error(*error);
        return ExitUsage;
    }
    RunSettings& settings = std::get<RunSettings>(port);
    settings.Json = request.Json;
    // The link's trace, on standard error; the window gives the same with
    // QT_LOGGING_RULES, and so does this program.
    settings.Trace = request.Trace || TraceRequested();

    if (request.Operator) {
        LoadedOperators table = LoadTable();
        const ScopeGuard wipeTable([&table] {
            for (OperatorPreset& preset : table.Rows) {
                Wipe(preset.APNPassword);
            }
        });
        if (table.Error) {
            // The table the user meant is not the one that would be used.
            console.Error(*table.Error);
            return ExitUsage;
        }
        const std::optional<std::string> caption = Utf8ToCodePage(*request.Operator);
        const auto row =
            std::find_if(table.Rows.begin(), table.Rows.end(),
                         [&](const OperatorPreset& r) { return r.Caption == caption; });
        if (!caption || row == table.Rows.end()) {
            std::vector<std::string> captions;
            for (const OperatorPreset& r : table.Rows) {
                captions.push_back(CodePageToUtf8(r.Caption));
            }
            const std::optional<std::string> nearest = NearestName(*request.Operator, captions);
            return UsageFailure(console, "no operator \"" + *request.Operator +
                                             "\" in the operator table; " +
                                             (nearest ? "did you mean " + *nearest + "? " : "") +
                                             "zivive-cli operators lists them");
        }
        settings.Values[0] = row->APNServer;
        settings.Values[1] = row->APNUserName;
        settings.Values[2] = row->APNPassword;
        settings.Operator = *request.Operator;
        if (!OpenLog(request, settings, console)) {
            return ExitUsage;
        }
    } else {
        const auto server = ToBytes(request.Apn.value_or(std::string()), 1, console);
        if (!server) {
            return ExitUsage;
        }
        const auto user = ToBytes(request.User.value_or(std::string()), 2, console);
        if (!user) {
            return ExitUsage;
        }
        for (const auto& [step, value] : {std::pair{1, &*server}, std::pair{2, &*user}}) {
            if (const auto why = CheckValue(step, *value)) {
                console.Error(*why);
                return ExitUsage;
            }
        }
        if (!request.PasswordFile && !StdinIsTerminal()) {
            // An empty password sent for one nobody could type would replace
            // the device's own; an empty one is given on purpose by an empty file.
            return UsageFailure(console,
                                "no terminal to ask for the APN password on: give "
                                "--password-file FILE, or --password-file - to read it from "
                                "standard input (empty for none)");
        }
        settings.Values[0] = *server;
        settings.Values[1] = *user;
        if (!OpenLog(request, settings, console)) {
            return ExitUsage;
        }
        // A loop over units waits for the device to appear.
        if (const auto missing = request.Repeat ? std::nullopt : MissingDevice(settings)) {
            // Found before the password is asked for, so that nobody types it for nothing.
            return ReportUnavailable(settings, console, *missing, std::chrono::system_clock::now());
        }
        // "--password-file -" on a terminal is typed at the prompt, not echoed.
        const bool typed =
            !request.PasswordFile || (*request.PasswordFile == StdinName && StdinIsTerminal());
        // A FIFO nothing writes to would be waited for without a word.
        const auto waiting = [&] {
            console.Warning("the password file " + *request.PasswordFile +
                            " is a FIFO that no program has open for writing: waiting for one "
                            "to write the password (Ctrl-C ends the wait)");
        };
        std::variant<PasswordText, std::string> password =
            typed ? PromptPassword("APN password for " + Printable(settings.PortName) +
                                   " (Enter for none): ")
                  : ReadPasswordFile(*request.PasswordFile, waiting);
        if (const auto* error = std::get_if<std::string>(&password)) {
            console.Error(*error);
            return ExitUsage;
        }
        PasswordText& text = std::get<PasswordText>(password);
        if (text.ReadableByOthers) {
            console.Warning(*request.PasswordFile == StdinName
                                ? std::string("other users of this computer may read the file "
                                              "that standard input reads the password from; " +
                                              host::Words().KeepPrivate)
                                : "other users of this computer may read the password file " +
                                      *request.PasswordFile + "; " + host::Words().KeepPrivate);
        }
        std::optional<std::string> bytes = ToBytes(text.Utf8, 3, console);
        Wipe(text.Utf8);
        const ScopeGuard wipeBytes([&bytes] {
            if (bytes) {
                Wipe(*bytes); // a short password is copied by the move below
            }
        });
        if (!bytes) {
            return ExitUsage;
        }
        settings.Values[2] = std::move(*bytes);
    }
    for (int step = FirstCommandStep; step <= LastCommandStep; ++step) {
        if (const auto why =
                CheckValue(step, settings.Values[static_cast<std::size_t>(step - 1)])) {
            console.Error(*why);
            return ExitUsage;
        }
    }
    if (station) {
        Station units(std::move(settings), console, std::move(stationHost), request.Count,
                      request.StopOnFailure);
        return units.Exec();
    }
    ConsoleRun run(std::move(settings), console);
    return request.Repeat ? run.ExecRepeat(request.Count, request.StopOnFailure) : run.Exec();
}

} // namespace zivive::cli
