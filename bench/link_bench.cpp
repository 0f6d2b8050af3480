// File transfers through the whole device stack (command library, packet
// driver, line, simulator), each timed beside a floor measured in the same
// process.
//
// Unpaced, the floor is a plain stop-and-wait loop over a socket pair that
// moves the same messages in the same 1 KB packets, each answered by a
// 10-byte acknowledgement, with no checksum, no copies and no device behind
// it: the stack is held to 1.5 times that. Small files are held to it in
// every round (the stack and its floor timed in turns within the round,
// the worst round taken); big ones in the quickest. Paced (the simulator
// holds its frames back to a serial line's speed), the floor is the line's
// ceiling, the payload at baud/10 bytes a second: the stack must reach 90%
// of it.
//
// Keeping the device state on disk is timed too: small files put to a
// simulator with a state folder, beside the same puts in memory plus one
// synced write per file. So is one request that writes 1,000 and 10,000
// records, beside one plain encoding of the box it writes.
//
// qs-bench-link [--quick] [--unpinned] [--big BYTES] [--files N] [--paced BYTES] [--slow BYTES] [--baud N,...] [--records N,...]
//   default: 1 MB, 1,000 files of 1 KB; paced 128 KB at 115,200 and 16 KB at 9,600 baud; 1,000 and 10,000 records.
//   --quick: 64 KB, 20 files, paced 8 KB at 115,200 only, 100 and 1,000 records (the CTest run).
//   --unpinned: the threads may run on any processor (by default all run on one).

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "devsim/devsim.h"
#include "txcmnd/txcmnd.h"
#include "win/heap.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

constexpr size_t kPacket = 1024;
constexpr size_t kHeader = 8;
constexpr size_t kTrailer = 2;

bool ReadExact(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = write(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// One side of the floor's line: sends a message in packets, each waiting
// for its acknowledgement, and receives one the same way.
struct PlainLine {
    int fd;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kHeader + 0xFFFF + kTrailer);

    bool Send(const uint8_t* data, size_t size) {
        size_t done = 0;
        do {
            const size_t n = std::min(kPacket, size - done);
            buffer[0] = 1;
            buffer[3] = done + n == size ? 1 : 0;
            buffer[6] = static_cast<uint8_t>(n & 0xFF);
            buffer[7] = static_cast<uint8_t>(n >> 8);
            std::memcpy(buffer.data() + kHeader, data + done, n);
            if (!WriteAll(fd, buffer.data(), kHeader + n + kTrailer)) return false;
            uint8_t ack[kHeader + kTrailer];
            if (!ReadExact(fd, ack, sizeof ack)) return false;
            done += n;
        } while (done < size);
        return true;
    }
    bool Receive(std::vector<uint8_t>& out) {
        out.clear();
        for (;;) {
            if (!ReadExact(fd, buffer.data(), kHeader)) return false;
            const size_t n = buffer[6] | (buffer[7] << 8);
            if (!ReadExact(fd, buffer.data() + kHeader, n + kTrailer)) return false;
            out.insert(out.end(), buffer.data() + kHeader, buffer.data() + kHeader + n);
            uint8_t ack[kHeader + kTrailer] = {1, 6};
            if (!WriteAll(fd, ack, sizeof ack)) return false;
            if (buffer[3] & 1) return true;
        }
    }
};

// A floor line kept open: a peer thread answers each request of
// requestSize bytes with answerSize bytes until the line is closed.
class FloorLine {
public:
    FloorLine(size_t requestSize, size_t answerSize) : request_(requestSize, 0xA5) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) return;
        peer_ = std::thread([this, answerSize] {
            PlainLine line{fds_[1]};
            std::vector<uint8_t> request, answer(answerSize, 0x5A);
            while (line.Receive(request) && line.Send(answer.data(), answer.size())) {
            }
        });
    }
    ~FloorLine() {
        if (fds_[0] >= 0) close(fds_[0]);
        if (peer_.joinable()) peer_.join();
        if (fds_[1] >= 0) close(fds_[1]);
    }
    FloorLine(const FloorLine&) = delete;
    FloorLine& operator=(const FloorLine&) = delete;

    // The seconds of count exchanges.
    double Exchanges(size_t count) {
        PlainLine line{fds_[0]};
        std::vector<uint8_t> answer;
        const auto start = Clock::now();
        for (size_t i = 0; i < count; ++i) {
            if (!line.Send(request_.data(), request_.size()) || !line.Receive(answer)) break;
        }
        return Seconds(start);
    }

private:
    int fds_[2] = {-1, -1};
    std::vector<uint8_t> request_;
    std::thread peer_;
};

// The floor of count exchanges, each a request of requestSize bytes and an
// answer of answerSize bytes.
double Floor(size_t count, size_t requestSize, size_t answerSize) {
    FloorLine line(requestSize, answerSize);
    return line.Exchanges(count);
}

constexpr int kRounds = 5;
constexpr uint8_t kContacts = 7;
constexpr double kRecordsTarget = 3;

double BestFloor(size_t count, size_t requestSize, size_t answerSize) {
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) best = std::min(best, Floor(count, requestSize, answerSize));
    return best;
}

// A port on a fresh simulator, connected.
struct Stack {
    std::unique_ptr<devsim::Simulator> sim;
    HTXCPORT port = nullptr;
    win::HANDLE heap = nullptr;

    bool Open(int baud, const std::string& stateFolder = {}) {
        devsim::Options o;
        o.baud = baud;
        o.stateFolder = stateFolder;
        sim = std::make_unique<devsim::Simulator>(o);
        if (!sim->Start()) return false;
        setenv("TXPRTCL_PORTS", ("COM9=" + sim->PortName()).c_str(), 1);
        port = TXCOpenPort("COM9");
        _tagTXCCONNECTINFO info{};
        heap = win::HeapCreate(0, 0, 0);
        return port && TXCWaitConnection(port, 5000, &info);
    }
    ~Stack() {
        if (port) TXCClosePort(port);
        sim.reset();
        if (heap) win::HeapDestroy(heap);
    }
    bool Put(const std::string& name, const std::vector<uint8_t>& data) {
        return TXCPutFile(port, name.c_str(), 0x20, data.data(), static_cast<win::DWORD>(data.size()));
    }
    bool Get(const std::string& name, size_t expect) {
        win::BYTE* data = nullptr;
        win::DWORD size = 0;
        const bool ok = TXCGetFile(port, name.c_str(), heap, &data, &size) && size == expect;
        if (data) win::HeapFree(heap, 0, data);
        return ok;
    }
};

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    return data;
}

std::string SmallName(size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "F0:S%05zu.DAT", i);
    return name;
}

struct Row {
    std::string what;
    double seconds;
    double floor;
    bool higherIsBetter;   // ratio floor/seconds (a share of the ceiling) instead of seconds/floor
    double target;         // 0: none, the figure is shown
};
std::vector<Row> rows;
bool failed = false;

void Add(const std::string& what, double seconds, double floor, bool share, double target) {
    rows.push_back({what, seconds, floor, share, target});
}

void Unpaced(size_t big, size_t files) {
    const std::vector<uint8_t> data = Pattern(big);
    const std::vector<uint8_t> small = Pattern(1024);
    Stack s;
    if (!s.Open(0)) {
        std::fprintf(stderr, "link: no connection\n");
        failed = true;
        return;
    }
    // Each figure and each floor of the big transfers is the best of a few
    // rounds: a loaded machine only ever adds time, so the least is the
    // truest figure.
    double put = 1e9, get = 1e9;
    for (int round = 0; round < kRounds && !failed; ++round) {
        auto start = Clock::now();
        if (!s.Put("F0:BENCH.BIN", data)) failed = true;
        put = std::min(put, Seconds(start));
        start = Clock::now();
        if (!s.Get("F0:BENCH.BIN", big)) failed = true;
        get = std::min(get, Seconds(start));
    }
    const std::string kb = std::to_string(big / 1024) + " KB";
    Add("put " + kb + ", unpaced", put, BestFloor(1, big, 3), false, 1.5);
    Add("get " + kb + ", unpaced", get, BestFloor(1, 32, big), false, 1.5);

    // The small transfers are held to their floor in every round: each
    // round times the stack and the floor in turns of a tenth of the files,
    // so that both meet the same load of the machine, and its ratio is its
    // own. The worst round is the figure. Two first rounds are not counted:
    // the first puts the files the gets read, the second replaces each once
    // (the simulator's memory grows to its steady size). The simulator's
    // journal (the tests' record of every message) is emptied before each
    // round.
    struct Round {
        double put = 0, putFloor = 0, get = 0, getFloor = 0;
    };
    std::vector<Round> counted;
    constexpr size_t kTurns = 10;
    constexpr int kWarmRounds = 2;
    for (int round = 0; round < kWarmRounds + kRounds && !failed; ++round) {
        s.sim->ClearJournal();
        FloorLine putLine(1024 + 32, 3), getLine(32, 1024 + 8);
        Round r;
        for (size_t turn = 0; turn < kTurns && !failed; ++turn) {
            const size_t from = files * turn / kTurns, to = files * (turn + 1) / kTurns;
            r.putFloor += putLine.Exchanges(to - from);
            auto start = Clock::now();
            for (size_t i = from; i < to && !failed; ++i) failed = !s.Put(SmallName(i), small);
            r.put += Seconds(start);
            r.getFloor += getLine.Exchanges(to - from);
            start = Clock::now();
            for (size_t i = from; i < to && !failed; ++i) failed = !s.Get(SmallName(i), small.size());
            r.get += Seconds(start);
        }
        if (round >= kWarmRounds) counted.push_back(r);
    }
    if (failed) {
        std::fprintf(stderr, "link: a transfer failed (%lx)\n", static_cast<unsigned long>(TXCGetLastError(s.port)));
        return;
    }
    const auto worst = [&](double Round::*figure, double Round::*floor) {
        return *std::max_element(counted.begin(), counted.end(), [&](const Round& a, const Round& b) {
            return a.*figure / a.*floor < b.*figure / b.*floor;
        });
    };
    const Round worstPut = worst(&Round::put, &Round::putFloor), worstGet = worst(&Round::get, &Round::getFloor);
    const std::string n = std::to_string(files);
    Add("put " + n + " x 1 KB, unpaced, worst", worstPut.put, worstPut.putFloor, false, 1.5);
    Add("get " + n + " x 1 KB, unpaced, worst", worstGet.get, worstGet.getFloor, false, 1.5);
    for (const auto& [what, figure, floor] :
         {std::tuple{"put", &Round::put, &Round::putFloor}, std::tuple{"get", &Round::get, &Round::getFloor}}) {
        std::printf("%s %s x 1 KB, unpaced, each round:", what, n.c_str());
        for (const Round& r : counted) std::printf(" %.3f/%.3f=%.2f", r.*figure, r.*floor, r.*figure / r.*floor);
        std::printf("\n");
    }
}

// Small files put to a device that keeps its state on disk (as a restore
// does), beside the same puts to a device in memory plus one synced write
// of each file to a plain file: what keeping the state must cost at least.
void Kept(const std::string& root, size_t files) {
    const std::vector<uint8_t> small = Pattern(1024);
    const std::string folder = root + "/state";
    double kept = 0, memory = 0;
    {
        Stack s;
        if (!s.Open(0, folder)) {
            failed = true;
            return;
        }
        const auto start = Clock::now();
        for (size_t i = 0; i < files && !failed; ++i) failed = !s.Put(SmallName(i), small);
        kept = Seconds(start);
    }
    {
        Stack s;
        if (!s.Open(0)) {
            failed = true;
            return;
        }
        const auto start = Clock::now();
        for (size_t i = 0; i < files && !failed; ++i) failed = !s.Put(SmallName(i), small);
        memory = Seconds(start);
    }
    const int fd = ::open((root + "/plain").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const auto start = Clock::now();
    for (size_t i = 0; i < files && fd >= 0; ++i) {
        if (write(fd, small.data(), small.size()) != static_cast<ssize_t>(small.size()) || fdatasync(fd) != 0) break;
    }
    const double synced = Seconds(start);
    if (fd >= 0) close(fd);
    Add("put " + std::to_string(files) + " x 1 KB, state kept", kept, memory + synced, false, 1.5);
}

// One "RDW" that writes count new contacts, handled by the device in
// process (no line), beside one plain encoding of the box it writes: the
// device checks the room for each record as it goes, so the request must
// stay a small multiple of that one encoding at any count.
void Records(size_t count) {
    const devsim::Schema& schema = *devsim::FindSchema(kContacts);
    devsim::Writer w;
    w.Byte(kContacts).Word(static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) {
        w.Dword(0);
        for (const devsim::FieldDef& f : schema.fields) {
            const std::string value = f.tag == "NAME" ? "Contact " + std::to_string(i) : f.tag == "TEL1" ? "0123 456 789" : "";
            w.Dword(static_cast<uint32_t>(value.size())).Bytes(value.data(), value.size());
        }
    }
    const devsim::Request request{"RDW", w.Take()};
    double handled = 1e9, encoded = 1e9;
    for (int round = 0; round < kRounds && !failed; ++round) {
        devsim::Device d;
        d.hardware().capacity[devsim::kMain] = 256u << 20;
        auto start = Clock::now();
        const devsim::Answer a = d.Handle(request);
        handled = std::min(handled, Seconds(start));
        devsim::Database db;
        if (a.code != "ADW" || a.data.empty() || a.data[0] != 0 || d.ReadDatabase(kContacts, db) != 0) {
            std::fprintf(stderr, "link: writing %zu records failed\n", count);
            failed = true;
            break;
        }
        start = Clock::now();
        const std::vector<uint8_t> box = devsim::EncodeBox(db, schema);
        encoded = std::min(encoded, Seconds(start));
        failed = box.empty();
    }
    Add("write " + std::to_string(count) + " records, one request", handled, encoded, false, kRecordsTarget);
}

void Paced(int baud, size_t size) {
    const std::vector<uint8_t> data = Pattern(size);
    Stack s;
    if (!s.Open(baud)) {
        std::fprintf(stderr, "link: no connection at %d baud\n", baud);
        failed = true;
        return;
    }
    const double ceiling = static_cast<double>(size) / (baud / 10.0);
    auto start = Clock::now();
    if (!s.Put("F0:PACED.BIN", data)) failed = true;
    const double put = Seconds(start);
    start = Clock::now();
    if (!s.Get("F0:PACED.BIN", size)) failed = true;
    const double get = Seconds(start);
    const std::string what = std::to_string(size / 1024) + " KB at " + std::to_string(baud) + " baud";
    Add("put " + what, put, ceiling, true, 0.9);
    Add("get " + what, get, ceiling, true, 0.9);
}

}  // namespace

int main(int argc, char** argv) {
    size_t big = 1 << 20, files = 1000, paced = 128 << 10, slow = 16 << 10;
    bool pinned = true;
    std::vector<size_t> records = {1000, 10000};
    std::vector<int> bauds = {115200, 9600};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--unpinned") {
            pinned = false;
        } else if (a == "--quick") {
            big = 64 << 10;
            files = 20;
            paced = 8 << 10;
            bauds = {115200};
            records = {100, 1000};
        } else if (a == "--big" && more) {
            big = std::strtoull(argv[++i], nullptr, 0);
        } else if (a == "--files" && more) {
            files = std::strtoull(argv[++i], nullptr, 0);
        } else if (a == "--paced" && more) {
            paced = std::strtoull(argv[++i], nullptr, 0);
        } else if (a == "--slow" && more) {
            slow = std::strtoull(argv[++i], nullptr, 0);
        } else if (a == "--baud" && more) {
            bauds.clear();
            for (char* p = argv[++i]; *p;) {
                bauds.push_back(static_cast<int>(std::strtol(p, &p, 10)));
                if (*p == ',') ++p;
            }
        } else if (a == "--records" && more) {
            records.clear();
            for (char* p = argv[++i]; *p;) {
                records.push_back(std::strtoull(p, &p, 10));
                if (*p == ',') ++p;
            }
        } else {
            std::fprintf(stderr, "usage: qs-bench-link [--quick] [--unpinned] [--big BYTES] [--files N] [--paced BYTES] [--slow BYTES] [--baud N,...] [--records N,...]\n");
            return 2;
        }
    }
    // Every thread of the bench on the processor it started on, unless
    // asked otherwise: the stack and its floor each hand every packet
    // between two threads, and a loaded machine that moves those threads
    // between processors (a wake-up across processors is dear in a virtual
    // machine) makes two rounds differ by more than the stack does. Threads
    // started later (the simulator's, the floor's peers) inherit it.
    if (pinned) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::max(0, sched_getcpu()), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    // A settings folder of our own: the library's defaults, nobody's ini.
    char root[] = "/tmp/qs-bench-link-XXXXXX";
    if (!mkdtemp(root)) return 1;
    setenv("QS_ROOT", root, 1);

    Unpaced(big, files);
    Kept(root, files);
    for (size_t count : records) Records(count);
    for (int baud : bauds) Paced(baud, baud >= 19200 ? paced : slow);

    std::printf("%-34s %10s %10s %8s %10s\n", "transfer", "seconds", "floor", "ratio", "target");
    for (const Row& r : rows) {
        const double ratio = r.higherIsBetter ? r.floor / r.seconds : r.seconds / r.floor;
        const bool met = r.higherIsBetter ? ratio >= r.target : ratio <= r.target;
        std::printf("%-34s %10.3f %10.3f %8.2f %s%-9.2f %s\n", r.what.c_str(), r.seconds, r.floor, ratio,
                    r.higherIsBetter ? ">=" : "<=", r.target, met ? "met" : "NOT MET");
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return failed ? 1 : 0;
}
