// The system library functions that the emulated images import, each
// written from the documented behaviour of the call: the library loader,
// last error, critical sections, thread-local storage, page protection and
// queries of KERNEL32; wsprintfA and wvsprintfA of USER32; and what the
// compiler's start-up code takes from the C runtime msvcrt. The process has
// one thread, so a lock is always free when it is taken and sleeping ends at
// once. Anything an image imports beyond these reaches a stub that stops the
// emulation naming the import.
#include "process.h"
#include "wsprintf.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

namespace host::emu {
namespace {

// ThreadId doubles as the owner that the critical-section calls write into a section, and those
// calls read an owner of 0 as free, so it must stay nonzero.
constexpr uint32_t ThreadId = 0x104, ProcessId = 0x100;
constexpr uint32_t MaxPath = 260;
// Caps every format and printf text at 1 << 20 characters; a longer text is cut there rather than
// read on.
constexpr size_t MaxFormatLength = 1 << 20;

// Windows page protection values.
enum : uint32_t {
    PageNoAccess = 0x01,
    PageReadOnly = 0x02,
    PageReadWrite = 0x04,
    PageWriteCopy = 0x08,
    PageExecute = 0x10,
    PageExecuteRead = 0x20,
    PageExecuteReadWrite = 0x40,
    PageExecuteWriteCopy = 0x80,
};

// Maps the machine's permission bits to the one Windows value that names them; execute wins over
// write, and write over read. For example, read, write and execute give PageExecuteReadWrite,
// write alone gives PageReadWrite, and no bits give PageNoAccess.
uint32_t windowsProtection(uint32_t permissions)
{
    const bool read = permissions & PermissionRead, write = permissions & PermissionWrite,
               execute = permissions & PermissionExecute;
    if (execute)
        return write ? PageExecuteReadWrite : read ? PageExecuteRead : PageExecute;
    if (write)
        return PageReadWrite;
    return read ? PageReadOnly : PageNoAccess;
}

// Only the low byte is looked at, so modifier bits above it are ignored; a value that is not one
// of the eight single protections gives nothing, which VirtualProtect turns into an invalid
// parameter. Each accepted value includes read permission, and the write-copy forms get plain
// write.
std::optional<uint32_t> permissionsFor(uint32_t protection)
{
    switch (protection & 0xff) {
    case PageNoAccess: return 0u;
    case PageReadOnly: return uint32_t(PermissionRead);
    case PageReadWrite:
    case PageWriteCopy: return uint32_t(PermissionRead | PermissionWrite);
    case PageExecute: return uint32_t(PermissionRead | PermissionExecute);
    case PageExecuteRead: return uint32_t(PermissionRead | PermissionExecute);
    case PageExecuteReadWrite:
    case PageExecuteWriteCopy: return uint32_t(PermissionRead | PermissionWrite | PermissionExecute);
    default: return std::nullopt;
    }
}

// A text of at most maxLength characters; a fault when it runs into memory
// that is not mapped before its NUL, as it would on the real system.
std::string readTextUpTo(Machine &machine, uint32_t address, size_t maxLength, const char *who)
{
    // The mapping check is made for each byte before it is read, so a text that ends at the edge
    // of mapped memory is still read; the fault comes only when a byte before the NUL is unmapped.
    // A text reaching maxLength without a NUL is returned cut to its first maxLength characters.
    std::string text;
    while (text.size() < maxLength) {
        const uint32_t at = address + static_cast<uint32_t>(text.size());
        if (!machine.mapped(at, 1))
            machine.fail(std::string("x86 emulator: ") + who + " read unmapped memory at " +
                         std::to_string(at) + " following a text");
        char c = 0;
        machine.read(at, &c, 1);
        if (c == '\0')
            break;
        text += c;
    }
    return text;
}

// Arguments that follow one another on the emulated stack (or in a va_list).
class StackArguments : public FormatArguments {
public:
    // at is the emulated address of the first argument word; each next() moves on by 4, so a
    // 64-bit value takes two calls, low word first.
    StackArguments(Machine &machine, uint32_t at, const char *who) : machine_(machine), at_(at), who_(who) {}
    uint32_t next() override
    {
        const uint32_t value = machine_.read32(at_);
        at_ += 4;
        return value;
    }
    std::string narrowText(uint32_t address, size_t maxLength) override
    {
        return readTextUpTo(machine_, address, maxLength, who_);
    }
    std::u16string wideText(uint32_t address, size_t maxLength) override
    {
        // Reads 16-bit units up to the first zero unit or maxLength units, whichever comes first.
        std::u16string text;
        for (uint32_t at = address; text.size() < maxLength; at += 2) {
            uint16_t c = 0;
            machine_.read(at, &c, 2);
            if (c == 0)
                break;
            text += static_cast<char16_t>(c);
        }
        return text;
    }

private:
    Machine &machine_;
    uint32_t at_;
    const char *who_;
};

// The same reader serves the variadic and the va_list forms, because in both the arguments are
// consecutive words starting at the given stack address.
std::string formatText(Machine &machine, uint32_t format, uint32_t arguments, const char *who)
{
    if (format == 0)
        machine.fail(std::string("x86 emulator: ") + who + " was given no format");
    const std::string text = readTextUpTo(machine, format, MaxFormatLength, who);
    StackArguments source(machine, arguments, who);
    return formatWsprintf(text, source);
}

// wsprintfA's result into the caller's buffer: the characters and the NUL.
uint32_t storeFormatted(Machine &machine, uint32_t buffer, const std::string &text)
{
    // The NUL is written after the characters, and the count returned leaves it out, as
    // wsprintfA's result does.
    machine.write(buffer, text.c_str(), text.size() + 1);
    return static_cast<uint32_t>(text.size());
}

// printf of the C runtime, for the messages its start-up code may print:
// each conversion is read from the emulated arguments and formatted by the
// host's own printf.
std::string formatCRuntime(Machine &machine, uint32_t format, uint32_t arguments)
{
    // Each conversion is rebuilt as a host printf specification: flags and width and precision are
    // copied, length modifiers are read to decide how many words to take, and then "ll" is put in
    // for the integer types, so every integer is printed from a 64-bit value.
    const std::string spec = readTextUpTo(machine, format, MaxFormatLength, "printf");
    StackArguments source(machine, arguments, "printf");
    std::string out;
    for (size_t i = 0; i < spec.size();) {
        if (spec[i] != '%') {
            out += spec[i++];
            continue;
        }
        size_t j = i + 1;
        std::string conversion = "%";
        // Example: for "%-8.3f" the flags loop takes "-", number() takes "8", the dot and then "3"
        // follow, and 'f' reads two words as a double.
        while (j < spec.size() && std::strchr("-+ #0", spec[j]))
            conversion += spec[j++];
        auto number = [&]() {
            // A '*' width or precision is taken from the next argument word at this point, before
            // the value it applies to, in the order printf reads them.
            if (j < spec.size() && spec[j] == '*') {
                ++j;
                conversion += std::to_string(static_cast<int32_t>(source.next()));
            } else {
                while (j < spec.size() && std::isdigit(static_cast<unsigned char>(spec[j])))
                    conversion += spec[j++];
            }
        };
        number();
        if (j < spec.size() && spec[j] == '.') {
            conversion += spec[j++];
            number();
        }
        bool wide = false;
        for (;;) {
            // Only I64 and ll widen the value to two words; I32 and the single-letter modifiers
            // are consumed without changing how many words are read.
            if (spec.compare(j, 3, "I64") == 0 || spec.compare(j, 2, "ll") == 0) {
                wide = true;
                j += spec[j] == 'I' ? 3 : 2;
            } else if (spec.compare(j, 3, "I32") == 0) {
                j += 3;
            } else if (j < spec.size() && std::strchr("hlLIjzt", spec[j])) {
                ++j;
            } else {
                break;
            }
        }
        // A format that ends inside a conversion, such as a lone trailing '%', stops the output
        // there with nothing printed for it.
        if (j >= spec.size())
            break;
        const char type = spec[j++];
        char buffer[512];
        switch (type) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            uint64_t value = source.next();
            // Signed conversions sign-extend a single word so that "%d" of 0xffffffff prints -1,
            // while u, o, x and X zero-extend it and print 4294967295 or ffffffff.
            if (wide)
                value |= uint64_t(source.next()) << 32;
            else if (type == 'd' || type == 'i')
                value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
            // Each conversion goes through a 512-byte buffer, so snprintf keeps at most 511
            // characters of one conversion.
            std::snprintf(buffer, sizeof buffer, (conversion + "ll" + type).c_str(), value);
            out += buffer;
            break;
        }
        case 'c':
            std::snprintf(buffer, sizeof buffer, (conversion + 'c').c_str(), static_cast<int>(source.next() & 0xff));
            out += buffer;
            break;
        case 's': {
            const uint32_t address = source.next();
            // A null string argument prints as "(null)"; otherwise the text is read from emulated
            // memory with the same length cap as the format.
            const std::string text = address ? readTextUpTo(machine, address, MaxFormatLength, "printf") : "(null)";
            std::snprintf(buffer, sizeof buffer, (conversion + 's').c_str(), text.c_str());
            out += buffer;
            break;
        }
        case 'p':
            // %p ignores any flags or width and always prints the word as eight upper-case hex
            // digits.
            std::snprintf(buffer, sizeof buffer, "%08X", source.next());
            out += buffer;
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            // Floating conversions always take two words, as a double passed on the 32-bit stack,
            // and rebuild the double from its bits.
            uint64_t bits = source.next();
            bits |= uint64_t(source.next()) << 32;
            double value;
            std::memcpy(&value, &bits, sizeof value);
            std::snprintf(buffer, sizeof buffer, (conversion + type).c_str(), value);
            out += buffer;
            break;
        }
        case 'n':
            machine.fail("x86 emulator: printf was asked for %n, which the host does not serve");
        default:
            // Any other type character is copied as it stands, which is how "%%" comes out as a
            // single '%'.
            out += type;
            break;
        }
        i = j;
    }
    return out;
}

// What the calls keep between them; shared by the functions that use it.
struct SharedState {
    // One entry per TLS slot in the thread block, true while the slot is allocated by TlsAlloc.
    std::vector<bool> tlsSlots = std::vector<bool>(Machine::TlsSlotCount, false);
    // The emulated address of the three stream records; 0 until addCRuntime allocates them.
    uint32_t iob = 0;

    // Streams are recognised only by address: the record at iob + 32 is stdout and the one at iob
    // + 64 is stderr. stdin and any other pointer give null, which the stream calls treat as
    // failure.
    std::ostream *stream(uint32_t file) const
    {
        if (file == iob + 32)
            return &std::cout;
        if (file == iob + 64)
            return &std::cerr;
        return nullptr;
    }
};

std::string pathText(Machine &machine, uint32_t address, const char *who)
{
    // Path arguments are read up to MaxPath * 4, that is 1040 characters.
    return readTextUpTo(machine, address, MaxPath * 4, who);
}

// Registers the calls of each library with the process.
class SystemCalls {
public:
    // The registered lambdas hold references to the process and machine, and copies of state_, so
    // the shared state outlives this object once registration is done.
    explicit SystemCalls(Process &process) : process_(process), machine_(process.machine()) {}

    void addKernel();
    void addUser();
    void addCRuntime();

private:
    void kernel(const char *name, uint32_t arguments, HostFunction function)
    {
        // Stdcall with the argument count lets the emulator remove the callee's arguments; the C
        // runtime calls are cdecl with 0, leaving that to the caller.
        process_.addSystemFunction("KERNEL32.dll", name, Convention::Stdcall, arguments, std::move(function));
    }
    void crt(const char *name, HostFunction function)
    {
        process_.addSystemFunction("msvcrt.dll", name, Convention::Cdecl, 0, std::move(function));
    }

    Process &process_;
    Machine &machine_;
    std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
};

void SystemCalls::addKernel()
{
    Process &p = process_;
    Machine &m = machine_;

    // ---- the library loader
    kernel("LoadLibraryA", 1, [&p, &m](HostCall &call) {
        // A null name sets the error and returns without setting a result.
        const uint32_t name = call.argument(0);
        if (!name) {
            p.setLastError(ErrorInvalidParameter);
            return;
        }
        // The caller's return address goes to the loader along with the name; a failed load gives
        // 0.
        Image *image = p.loadLibrary(pathText(m, name, "LoadLibraryA"), call.returnAddress());
        call.setResult(image ? image->base : 0);
    });
    kernel("GetModuleHandleA", 1, [&p, &m](HostCall &call) {
        // A null name asks for the application's own handle; a name only finds a library that is
        // already loaded and never loads one.
        const uint32_t name = call.argument(0);
        if (!name) {
            call.setResult(p.applicationHandle());
            return;
        }
        Image *image = p.loadedLibrary(pathText(m, name, "GetModuleHandleA"));
        if (!image)
            p.setLastError(ErrorModNotFound);
        call.setResult(image ? image->base : 0);
    });
    kernel("GetProcAddress", 2, [&p, &m](HostCall &call) {
        // A null handle means the application image, as for GetModuleHandleA.
        const uint32_t handle = call.argument(0) ? call.argument(0) : p.applicationHandle();
        const uint32_t name = call.argument(1);
        Image *image = p.imageAt(handle);
        if (!image) {
            p.setLastError(ErrorInvalidHandle);
            return;
        }
        // A name pointer below 0x10000 is an ordinal.
        const uint32_t address =
            name >> 16 ? p.procAddress(*image, pathText(m, name, "GetProcAddress")) : p.procAddress(*image, name & 0xffff);
        if (!address)
            p.setLastError(ErrorProcNotFound);
        call.setResult(address);
    });
    kernel("FreeLibrary", 1, [&p](HostCall &call) { call.setResult(p.freeLibrary(call.argument(0)) ? 1 : 0); });

    // ---- errors and identity
    kernel("GetLastError", 0, [&p](HostCall &call) { call.setResult(p.lastError()); });
    kernel("SetLastError", 1, [&p](HostCall &call) { p.setLastError(call.argument(0)); });
    kernel("GetCurrentThreadId", 0, [](HostCall &call) { call.setResult(ThreadId); });
    kernel("GetCurrentProcessId", 0, [](HostCall &call) { call.setResult(ProcessId); });
    kernel("Sleep", 1, [](HostCall &) {});

    // ---- critical sections: DebugInfo, LockCount, RecursionCount,
    // OwningThread, LockSemaphore, SpinCount. With one thread a section is
    // free or owned by that thread; anything else would wait forever.
    kernel("InitializeCriticalSection", 1, [&m](HostCall &call) {
        const uint32_t section = call.argument(0);
        // Words are DebugInfo, LockCount, RecursionCount, OwningThread, LockSemaphore and
        // SpinCount; LockCount -1 marks the section as free.
        const uint32_t fresh[6] = {0, 0xffffffff, 0, 0, 0, 0};
        m.write(section, fresh, sizeof fresh);
    });
    kernel("DeleteCriticalSection", 1, [](HostCall &) {});
    kernel("EnterCriticalSection", 1, [&m](HostCall &call) {
        const uint32_t section = call.argument(0);
        const uint32_t owner = m.read32(section + 12);
        if (owner != 0 && owner != ThreadId)
            m.fail("x86 emulator: EnterCriticalSection would wait forever for a section another thread owns");
        // Example: on a fresh section one enter leaves LockCount 0 and RecursionCount 1, and a
        // second enter by the same thread leaves 1 and 2. The owner is written each time.
        m.write32(section + 4, m.read32(section + 4) + 1);
        m.write32(section + 8, m.read32(section + 8) + 1);
        m.write32(section + 12, ThreadId);
    });
    kernel("LeaveCriticalSection", 1, [&m, &p](HostCall &call) {
        const uint32_t section = call.argument(0);
        const uint32_t recursion = m.read32(section + 8);
        if (m.read32(section + 12) != ThreadId || recursion == 0)
            m.fail("x86 emulator: " + p.describe(call.returnAddress()) +
                   " left a critical section it does not hold");
        m.write32(section + 4, m.read32(section + 4) - 1);
        m.write32(section + 8, recursion - 1);
        // The owner is cleared only when the last recursion level leaves, so two leaves after two
        // enters bring the section back to LockCount -1, RecursionCount 0, owner 0.
        if (recursion == 1)
            m.write32(section + 12, 0);
    });

    // ---- thread-local storage slots
    constexpr uint32_t slots = Machine::ThreadBlock + Machine::TebTlsSlots;
    kernel("TlsAlloc", 0, [state = state_, &m](HostCall &call) {
        for (uint32_t i = 0; i < state->tlsSlots.size(); ++i)
            if (!state->tlsSlots[i]) {
                state->tlsSlots[i] = true;
                // The value is zeroed on allocation so that a slot reused after TlsFree starts at
                // 0.
                m.write32(slots + 4 * i, 0);
                call.setResult(i);
                return;
            }
        // When every slot is taken the result is 0xffffffff, with no error set.
        call.setResult(0xffffffff);
    });
    kernel("TlsFree", 1, [state = state_, &p](HostCall &call) {
        const uint32_t index = call.argument(0);
        const bool held = index < state->tlsSlots.size() && state->tlsSlots[index];
        if (held)
            state->tlsSlots[index] = false;
        else
            p.setLastError(ErrorInvalidParameter);
        call.setResult(held ? 1 : 0);
    });
    kernel("TlsGetValue", 1, [&m, &p](HostCall &call) {
        const uint32_t index = call.argument(0);
        // Only the range is checked, not whether the slot was allocated; an index out of range
        // returns without setting a result.
        if (index >= Machine::TlsSlotCount) {
            p.setLastError(ErrorInvalidParameter);
            return;
        }
        // The error is set to success on every good call so that a stored value of 0 can be told
        // apart from a failure through GetLastError.
        p.setLastError(ErrorSuccess);
        call.setResult(m.read32(slots + 4 * index));
    });
    kernel("TlsSetValue", 2, [&m, &p](HostCall &call) {
        const uint32_t index = call.argument(0);
        if (index >= Machine::TlsSlotCount) {
            p.setLastError(ErrorInvalidParameter);
            return;
        }
        m.write32(slots + 4 * index, call.argument(1));
        call.setResult(1);
    });

    // ---- pages
    kernel("VirtualQuery", 3, [&m, &p](HostCall &call) {
        const uint32_t address = call.argument(0), info = call.argument(1), length = call.argument(2);
        // The record written is seven words, 28 bytes, so a shorter buffer or an address at or
        // above 0x80000000 is refused before anything is written.
        if (length < 28 || address >= 0x80000000u) {
            p.setLastError(length < 28 ? 24u : uint32_t(ErrorInvalidParameter));
            return;
        }
        const uint32_t page = address & ~(PageSize - 1);
        const std::optional<uint32_t> first = m.permissions(page);
        uint32_t end = page;
        // The region runs forward from the page for as long as each page has the same permissions
        // as the first, with unmapped pages counting as equal to each other, and it stops at
        // 0x80000000.
        while (end < 0x80000000u && m.permissions(end) == first)
            end += PageSize;
        const Image *image = p.imageContaining(address);
        uint32_t allocationBase = image ? image->base : page;
        // Outside an image, the allocation base is found by walking back over every mapped page
        // just below; inside an image it is the image base.
        if (!image && first) {
            while (allocationBase >= PageSize && m.permissions(allocationBase - PageSize))
                allocationBase -= PageSize;
        }
        const uint32_t protection = first ? windowsProtection(*first) : PageNoAccess;
        const uint32_t record[7] = {
            page,
            first ? allocationBase : 0,
            first ? (image ? PageExecuteWriteCopy : protection) : 0,
            end - page,
            first ? 0x1000u : 0x10000u, // committed, or free
            first ? protection : PageNoAccess,
            first ? (image ? 0x1000000u : 0x20000u) : 0, // image, or private
        };
        m.write(info, record, sizeof record);
        // The result is the number of bytes written, 28.
        call.setResult(sizeof record);
    });
    kernel("VirtualProtect", 4, [&m, &p](HostCall &call) {
        const uint32_t address = call.argument(0), size = call.argument(1), protection = call.argument(2),
                       old = call.argument(3);
        const uint32_t begin = address & ~(PageSize - 1);
        // end is computed in 64 bits so that address plus size cannot wrap, and a size of 0 counts
        // as 1, so at least one page changes. Example: address 5 and size 0 change the single page
        // that starts at 0.
        const uint64_t end = (uint64_t(address) + std::max<uint32_t>(size, 1) + PageSize - 1) & ~uint64_t(PageSize - 1);
        const std::optional<uint32_t> permissions = permissionsFor(protection);
        if (!permissions || !old) {
            p.setLastError(ErrorInvalidParameter);
            return;
        }
        // The whole rounded range must be mapped and below 0x80000000, otherwise nothing is
        // changed.
        if (end > 0x80000000u || !m.mapped(begin, static_cast<uint32_t>(end - begin))) {
            p.setLastError(ErrorInvalidAddress);
            return;
        }
        // The old protection reported is that of the first page only, written before the new
        // permissions are applied.
        m.write32(old, windowsProtection(*m.permissions(begin)));
        m.protect(begin, static_cast<uint32_t>(end - begin), *permissions);
        call.setResult(1);
    });

    // ---- paths: the working folder is the process's current directory.
    kernel("GetFullPathNameA", 4, [&m, &p](HostCall &call) {
        const uint32_t name = call.argument(0), length = call.argument(1), buffer = call.argument(2),
                       filePart = call.argument(3);
        if (!name) {
            p.setLastError(ErrorInvalidParameter);
            return;
        }
        std::string path = pathText(m, name, "GetFullPathNameA");
        for (char &c : path)
            if (c == '\\')
                c = '/';
        // Backslashes are turned into slashes first, so a relative name is found by its first
        // character not being '/', and it is then joined to the current directory.
        if (path.empty() || path[0] != '/') {
            char here[PATH_MAX];
            path = std::string(getcwd(here, sizeof here) ? here : ".") + "/" + path;
        }
        // Resolve "." and ".." segments.
        std::vector<std::string> parts;
        // Segments are collected from after the leading '/'. "." and empty middle segments are
        // dropped, ".." removes the last kept segment and stops at the root, and an empty last
        // segment (a trailing '/') is kept. Example: with a current directory of /w,
        // "a\\..\\b.dll" becomes /w/a/../b.dll, giving the segments w and b.dll and the result
        // /w/b.dll.
        size_t start = 1;
        while (start <= path.size()) {
            size_t slash = path.find('/', start);
            if (slash == std::string::npos)
                slash = path.size();
            const std::string part = path.substr(start, slash - start);
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (part != "." && !(part.empty() && slash != path.size())) {
                parts.push_back(part);
            }
            start = slash + 1;
        }
        std::string full;
        for (const std::string &part : parts)
            full += "/" + part;
        if (full.empty())
            full = "/";
        // When the buffer is too short nothing is written and the result is the size needed
        // including the NUL; on success the result leaves the NUL out.
        if (length < full.size() + 1) {
            call.setResult(static_cast<uint32_t>(full.size() + 1));
            return;
        }
        m.write(buffer, full.c_str(), full.size() + 1);
        if (filePart) {
            const size_t last = full.find_last_of('/');
            // filePart points just past the last '/' in the caller's buffer, or is set to 0 when
            // the path ends in '/'.
            m.write32(filePart, last + 1 < full.size() ? buffer + static_cast<uint32_t>(last + 1) : 0);
        }
        call.setResult(static_cast<uint32_t>(full.size()));
    });
}

void SystemCalls::addUser()
{
    Machine &m = machine_;
    // int wsprintfA(LPSTR, LPCSTR, ...): the caller removes the arguments.
    process_.addSystemFunction("USER32.dll", "wsprintfA", Convention::Cdecl, 0, [&m](HostCall &call) {
        // The variadic arguments start at the third stack word, right after the buffer and format.
        const std::string text = formatText(m, call.argument(1), call.argumentAddress(2), "wsprintfA");
        call.setResult(storeFormatted(m, call.argument(0), text));
    });
    // int wvsprintfA(LPSTR, LPCSTR, va_list)
    process_.addSystemFunction("USER32.dll", "wvsprintfA", Convention::Stdcall, 3, [&m](HostCall &call) {
        // Here the third argument is a va_list, which is already the address of the first variadic
        // word.
        const std::string text = formatText(m, call.argument(1), call.argument(2), "wvsprintfA");
        call.setResult(storeFormatted(m, call.argument(0), text));
    });
}

void SystemCalls::addCRuntime()
{
    Process &p = process_;
    Machine &m = machine_;

    // ---- memory
    crt("malloc", [&p](HostCall &call) { call.setResult(p.allocate(call.argument(0))); });
    crt("calloc", [&p, &m](HostCall &call) {
        // The product is taken in 64 bits, and a request that overflows 32 bits returns without
        // allocating.
        const uint64_t size = uint64_t(call.argument(0)) * call.argument(1);
        if (size > 0xffffffffu)
            return;
        const uint32_t block = p.allocate(static_cast<uint32_t>(size));
        if (block)
            m.write(block, std::vector<unsigned char>(p.allocationSize(block), 0).data(), p.allocationSize(block));
        call.setResult(block);
    });
    crt("realloc", [&p, &m](HostCall &call) {
        const uint32_t old = call.argument(0), size = call.argument(1);
        // A non-null block that the allocator does not know stops the emulation instead of being
        // copied.
        if (old && !p.allocationSize(old))
            m.fail("x86 emulator: " + p.describe(call.returnAddress()) + " reallocated a block malloc never gave");
        // A null old block makes this a plain malloc, and a size of 0 with a block frees it. When
        // the new allocation fails, the old block is left as it was.
        if (old && size == 0) {
            p.release(old);
            return;
        }
        const uint32_t block = p.allocate(size);
        if (!block)
            return;
        if (old) {
            // The copy keeps the smaller of the two allocation sizes, and the old block is
            // released only after its bytes are copied.
            const uint32_t keep = std::min(p.allocationSize(old), p.allocationSize(block));
            m.write(block, m.readBytes(old, keep).data(), keep);
            p.release(old);
        }
        call.setResult(block);
    });
    crt("free", [&p, &m](HostCall &call) {
        const uint32_t block = call.argument(0);
        // free(NULL) is accepted; a pointer that release does not recognise stops the emulation.
        if (block && !p.release(block))
            m.fail("x86 emulator: " + p.describe(call.returnAddress()) + " freed a block malloc never gave");
    });

    // ---- strings and bytes
    crt("strlen", [&m](HostCall &call) {
        call.setResult(static_cast<uint32_t>(readTextUpTo(m, call.argument(0), 0x7fffffff, "strlen").size()));
    });
    crt("strcmp", [&m](HostCall &call) {
        const std::string a = readTextUpTo(m, call.argument(0), 0x7fffffff, "strcmp");
        const std::string b = readTextUpTo(m, call.argument(1), 0x7fffffff, "strcmp");
        const int order = std::strcmp(a.c_str(), b.c_str());
        // The comparison is reduced to -1, 0 or 1, stored as a 32-bit word.
        call.setResult(static_cast<uint32_t>(order < 0 ? -1 : order > 0));
    });
    crt("strncmp", [&m](HostCall &call) {
        const uint32_t limit = call.argument(2);
        // Each side is read only up to limit characters, so neither text needs a NUL within the
        // limit; a limit of 0 reads nothing and compares equal.
        const std::string a = readTextUpTo(m, call.argument(0), limit, "strncmp");
        const std::string b = readTextUpTo(m, call.argument(1), limit, "strncmp");
        const int order = std::strncmp(a.c_str(), b.c_str(), limit);
        call.setResult(static_cast<uint32_t>(order < 0 ? -1 : order > 0));
    });
    crt("memcpy", [&m](HostCall &call) {
        const uint32_t size = call.argument(2);
        // The whole source is read into a host buffer before anything is written, so overlapping
        // ranges are copied as by memmove.
        m.write(call.argument(0), m.readBytes(call.argument(1), size).data(), size);
        call.setResult(call.argument(0));
    });
    crt("memmove", [&m](HostCall &call) {
        const uint32_t size = call.argument(2);
        m.write(call.argument(0), m.readBytes(call.argument(1), size).data(), size);
        call.setResult(call.argument(0));
    });
    crt("memset", [&m](HostCall &call) {
        const uint32_t size = call.argument(2);
        m.write(call.argument(0), std::vector<unsigned char>(size, static_cast<unsigned char>(call.argument(1))).data(),
                size);
        call.setResult(call.argument(0));
    });

    // ---- start-up and ending
    crt("_initterm", [&m](HostCall &call) {
        // Walks the pointer table from the first argument up to but not including the second,
        // calling each nonzero entry as a cdecl function with no arguments and skipping null
        // entries.
        for (uint32_t at = call.argument(0); at < call.argument(1); at += 4)
            if (const uint32_t function = m.read32(at))
                m.call(function, {}, Convention::Cdecl, "a static initializer");
    });
    crt("_amsg_exit", [&m, &p](HostCall &call) {
        // The argument is appended after "R60" in the message as it stands.
        m.fail("x86 emulator: the C runtime in " + p.describe(call.returnAddress()) +
               " ended the program with run-time error R60" + std::to_string(call.argument(0)));
    });
    crt("abort", [&m, &p](HostCall &call) {
        m.fail("x86 emulator: " + p.describe(call.returnAddress()) + " called abort");
    });
    // With one thread the runtime's internal locks need no work.
    crt("_lock", [](HostCall &) {});
    crt("_unlock", [](HostCall &) {});

    // ---- the standard streams: _iob holds stdin, stdout and stderr, 32
    // bytes each, with the stream's file number at offset 16.
    const uint32_t iob = state_->iob = p.allocate(3 * 32);
    for (uint32_t i = 0; i < 3; ++i)
        m.write32(iob + 32 * i + 16, i);
    p.addSystemData("msvcrt.dll", "_iob", iob);
    crt("__iob_func", [iob](HostCall &call) { call.setResult(iob); });
    crt("fwrite", [state = state_, &m](HostCall &call) {
        const uint64_t size = uint64_t(call.argument(1)) * call.argument(2);
        std::ostream *out = state->stream(call.argument(3));
        // Only stdout and stderr are served, and a write of more than 0x1000000 bytes is dropped;
        // in both cases no result is set. On success the result is the item count, the third
        // argument.
        if (!out || size > 0x1000000)
            return;
        const auto bytes = m.readBytes(call.argument(0), static_cast<size_t>(size));
        out->write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        call.setResult(call.argument(2));
    });
    crt("vfprintf", [state = state_, &m](HostCall &call) {
        std::ostream *out = state->stream(call.argument(0));
        if (!out) {
            // An unknown stream gives 0xffffffff, -1 as an int.
            call.setResult(0xffffffff);
            return;
        }
        const std::string text = formatCRuntime(m, call.argument(1), call.argument(2));
        *out << text;
        call.setResult(static_cast<uint32_t>(text.size()));
    });
    crt("fprintf", [state = state_, &m](HostCall &call) {
        std::ostream *out = state->stream(call.argument(0));
        if (!out) {
            call.setResult(0xffffffff);
            return;
        }
        // fprintf's variadic arguments start at the third stack word, while vfprintf above is
        // given a va_list that already points at them.
        const std::string text = formatCRuntime(m, call.argument(1), call.argumentAddress(2));
        *out << text;
        call.setResult(static_cast<uint32_t>(text.size()));
    });
}

} // namespace

void addSystemLibraries(Process &process)
{
    // The SystemCalls object only lives for registration; every function it registers keeps its
    // own references and a copy of the shared state.
    SystemCalls calls(process);
    calls.addKernel();
    calls.addUser();
    calls.addCRuntime();
}

} // namespace host::emu
