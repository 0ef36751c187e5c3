/*
 * Runs one background thread per serial link that owns the device. The thread opens the device raw
 * at a checked baud rate and polls it. It feeds the bytes it reads to a record splitter, decodes
 * each whole record into a bounded queue, and writes the newest encoded output record, closing and
 * reopening the device when it fails. The panel-side methods reach the port thread only through
 * the fields guarded by the mutex, while the thread alone uses the fields below the second marker.
 * The constructor checks the rate and protocol, fills in the Impl and starts the thread last. The
 * destructor raises stopping and joins, and the thread flushes a pending write before it closes
 * the port.
 */
#include "serial_link.h"

#include "host_error.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace host::link {
namespace {

using Clock = std::chrono::steady_clock;

// How long the thread waits for bytes before it looks at what to send and
// whether to stop; and between tries to open a device that is not there.
constexpr int PollMilliseconds = 10;
constexpr auto ReopenPause = std::chrono::milliseconds(200);
// Records kept for the panel thread; a board far faster than the frames
// loses the oldest.
constexpr size_t KeptRecords = 512;
// note drops the oldest line once this many are held; the dropped-record lines that takeRecords
// appends directly skip this cap but stop after the twentieth broken record.
constexpr size_t KeptLogLines = 200;

// The termios speed constants are symbols rather than numbers, so a numeric rate must be looked up
// to find its setting.
struct Baud {
    int rate;
    speed_t setting;
};

// baudSetting searches this table linearly; a rate that is not listed makes the SerialLink
// constructor throw.
constexpr Baud Bauds[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
                          {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
                          {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                          {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
                          {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
                          {1500000, B1500000}, {2000000, B2000000}};

std::string errorText(int error)
{
    return std::strerror(error);
}

} // namespace

// Matches only exact rates: 9600 gives B9600, while 14400 finds no entry and gives nullopt.
std::optional<unsigned> baudSetting(int baud)
{
    for (const Baud &entry : Bauds)
        if (entry.rate == baud)
            return entry.setting;
    return std::nullopt;
}

// Any value other than Open or Refused, Closed included, is named "closed".
const char *serialStateName(SerialState state)
{
    switch (state) {
    case SerialState::Open: return "open";
    case SerialState::Refused: return "refused";
    default: return "closed";
    }
}

struct SerialLink::Impl {
    std::string device;
    int baud = 0;
    // Holds B9600 only until the constructor stores the setting found for the rate that was asked
    // for.
    speed_t speed = B9600;
    generic::ProtocolFile protocol;

    // ------------------------------------------------ shared, under the mutex
    mutable std::mutex mutex;
    // Capped at KeptRecords by the thread's takeRecords, which pops the oldest record first.
    std::deque<std::vector<generic::Value>> records;
    // Holds at most one encoded record; send overwrites a record that writePending has not yet
    // moved into unsent.
    std::optional<std::string> toSend;
    SerialState state = SerialState::Closed;
    // counts() returns a copy of this; overlong and droppedBytes are copied from the splitter,
    // while the other counts are incremented here.
    Counts counts;
    std::vector<std::string> log;

    // ------------------------------------------------ the port thread's own
    std::atomic<bool> stopping{false};
    int fd = -1;
    // A record moved in from toSend is written to its end before a newer send is picked up, so
    // records never interleave.
    std::string unsent; // the rest of a record partly written
    // Present only when the protocol has an input section; without it, the bytes read are
    // discarded.
    std::optional<generic::RecordSplitter> splitter;
    // Each of these two flags lets a run of failed opens log one line; a successful open clears
    // both.
    bool refusalLogged = false;
    bool absenceLogged = false;
    std::thread thread;

    void note(std::string line)
    {
        std::lock_guard lock(mutex);
        if (log.size() >= KeptLogLines)
            log.erase(log.begin());
        log.push_back(device + ": " + std::move(line));
    }

    void setState(SerialState next)
    {
        std::lock_guard lock(mutex);
        state = next;
    }

    // Clears unsent and resets the splitter so that half a record from the lost connection is not
    // joined to the first bytes of the next one; the note is written only when a descriptor was
    // really open.
    void closeDevice(const std::string &why)
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
            note("closed: " + why + "; opening it again when it is back");
        }
        unsent.clear();
        if (splitter)
            splitter->reset();
        setState(SerialState::Closed);
    }

    // Opens the device raw (no echo, no line editing, 8 data bits, no
    // parity) at the rate asked for; false when it is not there or will
    // not take the rate.
    bool openDevice()
    {
        // O_NONBLOCK makes read and write return EAGAIN instead of stalling the loop; O_NOCTTY
        // keeps the device from becoming the process's controlling terminal.
        const int opened = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (opened < 0) {
            if (!absenceLogged)
                note("cannot open: " + errorText(errno));
            absenceLogged = true;
            return false;
        }
        termios settings{};
        // The && chain stops at the first failing call; the comma expressions run cfmakeraw and
        // the CLOCAL|CREAD change (ignore modem lines, enable the receiver) inside the chain.
        const bool configured = tcgetattr(opened, &settings) == 0 && (cfmakeraw(&settings), true) &&
                                cfsetispeed(&settings, speed) == 0 && cfsetospeed(&settings, speed) == 0 &&
                                ((settings.c_cflag |= CLOCAL | CREAD), tcsetattr(opened, TCSANOW, &settings) == 0);
        // A driver may take the call and keep its old rate: read it back.
        termios now{};
        const bool took = configured && tcgetattr(opened, &now) == 0 && cfgetospeed(&now) == speed && cfgetispeed(&now) == speed;
        if (!took) {
            // errno is saved before close can change it; when the settings were applied but the
            // rate read back differs, errno comes from no failed call, so its text is left out.
            const int error = errno;
            ::close(opened);
            if (!refusalLogged)
                note("refuses " + std::to_string(baud) + " baud" + (configured ? "" : ": " + errorText(error)));
            refusalLogged = true;
            // run tries again after ReopenPause, and refusalLogged keeps this to one log line for
            // the whole run of refusals.
            setState(SerialState::Refused);
            return false;
        }
        fd = opened;
        absenceLogged = refusalLogged = false;
        {
            std::lock_guard lock(mutex);
            ++counts.opens;
            state = SerialState::Open;
        }
        note("open at " + std::to_string(baud) + " baud");
        return true;
    }

    // Drains every whole record the splitter holds and decodes it outside the lock; input is
    // non-null here because a splitter exists only for a protocol with an input section. A record
    // pushed out of the full queue counts as broken.
    void takeRecords()
    {
        const generic::Section *input = protocol.section(generic::Direction::Input);
        while (auto record = splitter->next()) {
            std::vector<generic::Value> values;
            std::string why;
            const bool decoded = generic::decodeRecord(*input, *record, values, why);
            std::lock_guard lock(mutex);
            if (!decoded) {
                ++counts.broken;
                if (counts.broken <= 20)
                    log.push_back(device + ": a record dropped: " + why);
                continue;
            }
            ++counts.records;
            if (records.size() >= KeptRecords) {
                records.pop_front();
                ++counts.broken;
            }
            records.push_back(std::move(values));
        }
        std::lock_guard lock(mutex);
        // These are the splitter's running totals, so they are copied rather than added.
        counts.overlong = splitter->counts().overlong;
        counts.droppedBytes = splitter->counts().droppedBytes;
    }

    // Reads in 4096-byte chunks until EAGAIN or EINTR, so one poll wake-up drains everything
    // waiting; bytes left after an EINTR are read on the next poll. The records are taken once,
    // after the loop.
    void readAvailable()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                if (splitter)
                    splitter->feed(std::string_view(buffer, static_cast<size_t>(got)));
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            // 0 or an error: the other end went away (EIO for a closed
            // pseudo-terminal, ENXIO for an unplugged board).
            closeDevice(got == 0 ? "the device ended" : errorText(errno));
            // Returning skips takeRecords, because closeDevice has just reset the splitter.
            return;
        }
        if (splitter)
            takeRecords();
    }

    // Makes one write per call; a short write leaves the tail in unsent, and run asks for POLLOUT
    // again next round. For example, a 30-byte record with 12 bytes written leaves 18 bytes, and
    // sent is counted only once the record is whole.
    void writePending()
    {
        if (unsent.empty()) {
            std::lock_guard lock(mutex);
            if (!toSend)
                return;
            unsent = std::move(*toSend);
            toSend.reset();
        }
        const ssize_t wrote = ::write(fd, unsent.data(), unsent.size());
        if (wrote < 0) {
            if (errno != EAGAIN && errno != EINTR)
                closeDevice(errorText(errno));
            return;
        }
        unsent.erase(0, static_cast<size_t>(wrote));
        if (unsent.empty()) {
            std::lock_guard lock(mutex);
            ++counts.sent;
        }
    }

    void run()
    {
        auto nextTry = Clock::now();
        while (!stopping) {
            if (fd < 0) {
                // While the device is closed, an open is tried only once nextTry has passed (the
                // first try is immediate). A failed open sets the next try ReopenPause later, and
                // the sleep in PollMilliseconds steps keeps the thread quick to notice stopping.
                if (Clock::now() < nextTry || !openDevice()) {
                    if (Clock::now() >= nextTry)
                        nextTry = Clock::now() + ReopenPause;
                    std::this_thread::sleep_for(std::chrono::milliseconds(PollMilliseconds));
                    continue;
                }
            }
            bool wantsWrite = !unsent.empty();
            if (!wantsWrite) {
                std::lock_guard lock(mutex);
                wantsWrite = toSend.has_value();
            }
            // POLLOUT is asked for only when something waits to be written; otherwise a writable
            // port would wake poll at once and the loop would spin.
            pollfd watched{.fd = fd, .events = static_cast<short>(POLLIN | (wantsWrite ? POLLOUT : 0)), .revents = 0};
            // A failed poll, for example one interrupted by a signal, simply starts the next
            // round.
            if (::poll(&watched, 1, PollMilliseconds) < 0)
                continue;
            // Hang-up and error wake-ups also go to readAvailable, so that the failing read names
            // the reason and closes the device.
            if (watched.revents & (POLLIN | POLLHUP | POLLERR))
                readAvailable();
            if (fd >= 0 && (watched.revents & POLLNVAL))
                closeDevice("the device is no longer valid");
            if (fd >= 0 && wantsWrite)
                writePending();
            // Any close during this round puts the next open attempt ReopenPause away.
            if (fd < 0)
                nextTry = Clock::now() + ReopenPause;
        }
        // After stopping, the thread makes one more write attempt, which may be partial, and then
        // closes the descriptor without a log note.
        if (fd >= 0) {
            // What the panel showed last goes out before the port closes.
            writePending();
            if (fd >= 0)
                ::close(fd);
        }
    }
};

// Checks the rate and the protocol before storing anything. The splitter is built from the
// protocol already moved into impl_, and the thread is started last so that it sees every field
// set. It captures the raw Impl pointer, which stays valid because the destructor joins before
// impl_ is freed.
SerialLink::SerialLink(std::string device, int baud, generic::ProtocolFile protocol) : impl_(std::make_unique<Impl>())
{
    const auto speed = baudSetting(baud);
    if (!speed)
        throw HostError("serial " + device + ": no serial port runs at " + std::to_string(baud) +
                        " baud (9600, 19200, 38400, 57600 and 115200 are the usual rates)");
    if (!protocol.input && !protocol.output)
        throw HostError("serial " + device + ": " + protocol.path + " has neither <input> nor <output>");
    impl_->device = std::move(device);
    impl_->baud = baud;
    impl_->speed = *speed;
    impl_->protocol = std::move(protocol);
    if (const generic::Section *input = impl_->protocol.section(generic::Direction::Input))
        impl_->splitter.emplace(*input);
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

SerialLink::~SerialLink()
{
    impl_->stopping = true;
    impl_->thread.join();
}

std::vector<std::vector<generic::Value>> SerialLink::takeRecords()
{
    std::lock_guard lock(impl_->mutex);
    std::vector<std::vector<generic::Value>> taken(std::make_move_iterator(impl_->records.begin()),
                                                   std::make_move_iterator(impl_->records.end()));
    impl_->records.clear();
    return taken;
}

// Encodes outside the lock; with no output section the values are ignored without an error.
void SerialLink::send(const std::vector<generic::Value> &values)
{
    const generic::Section *output = impl_->protocol.section(generic::Direction::Output);
    if (!output)
        return;
    std::string record = generic::encodeRecord(*output, values);
    std::lock_guard lock(impl_->mutex);
    impl_->toSend = std::move(record);
}

SerialState SerialLink::state() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

SerialLink::Counts SerialLink::counts() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->counts;
}

std::vector<std::string> SerialLink::takeLog()
{
    std::lock_guard lock(impl_->mutex);
    // Hands over every line and leaves the log empty.
    return std::exchange(impl_->log, {});
}

const std::string &SerialLink::device() const
{
    // device and protocol are set before the thread starts and never change afterwards, so they
    // are read without the lock.
    return impl_->device;
}

const generic::ProtocolFile &SerialLink::protocol() const
{
    return impl_->protocol;
}

} // namespace host::link
