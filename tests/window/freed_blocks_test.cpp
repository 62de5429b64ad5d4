// No heap block that held the APN password is let go with the password still
// in it. This program replaces the global operator new and delete: while a
// check is on, every block is looked into just before it is freed, and one
// that still holds the password is counted.
//
// The password is longer than std::string keeps inside itself, so every copy
// of it is a heap block of its own. The test holds it masked (see
// MemoryScan.h) and unmasks it only into the boxes and the operator table.

#include "MemoryScan.h"
#include "OperatorTable.h"
#include "PortMap.h"
#include "Wipe.h"
#include "Zivive.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <string>

namespace {

template <std::size_t N> consteval std::array<char, N - 1> Masked(const char (&text)[N]) {
    std::array<char, N - 1> masked{};
    for (std::size_t i = 0; i + 1 < N; ++i) {
        masked[i] = char(text[i] ^ memscan::Mask);
    }
    return masked;
}

// 40 characters, all of them the same byte in the code page as in UTF-8.
constexpr auto Password = Masked("Kq9-Wipe.me+before/free_Long=APN~secret7");

std::atomic<bool> Watching{false};
std::atomic<int> Unwiped{0};

bool HoldsPassword(const void* block, std::size_t size) noexcept {
    const auto* bytes = static_cast<const char*>(block);
    for (std::size_t i = 0; i + Password.size() <= size; ++i) {
        std::size_t j = 0;
        while (j < Password.size() && char(bytes[i + j] ^ memscan::Mask) == Password[j]) {
            ++j;
        }
        if (j == Password.size()) {
            return true;
        }
    }
    return false;
}

void Examine(void* block, std::size_t size) noexcept {
    if (block != nullptr && Watching.load(std::memory_order_relaxed) &&
        HoldsPassword(block, size)) {
        Unwiped.fetch_add(1, std::memory_order_relaxed);
    }
}

void Free(void* block) noexcept {
    Examine(block, block != nullptr ? ::malloc_usable_size(block) : 0);
    std::free(block);
}

void FreeSized(void* block, std::size_t size) noexcept {
    Examine(block, size);
    std::free(block);
}

void* Allocate(std::size_t size) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    void* block = nullptr;
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    return ::posix_memalign(&block, align, size == 0 ? 1 : size) == 0 ? block : nullptr;
}

void* OrThrow(void* block) {
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

// The password as the user has it, for the box or the table; the caller wipes it.
std::string Plain() {
    std::string text(Password.size(), '\0');
    for (std::size_t i = 0; i < Password.size(); ++i) {
        text[i] = char(Password[i] ^ memscan::Mask);
    }
    return text;
}

// Counts the unwiped frees of the password from here to its end.
class Watch {
  public:
    Watch() {
        Unwiped = 0;
        Watching = true;
    }
    ~Watch() { Watching = false; }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    int UnwipedFrees() const { return Unwiped.load(); }
};

} // namespace

// Every form of the global operator new and delete, on malloc and free, so
// that AddressSanitizer sees matching pairs too.
void* operator new(std::size_t size) {
    return OrThrow(Allocate(size));
}
void* operator new[](std::size_t size) {
    return OrThrow(Allocate(size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return OrThrow(AllocateAligned(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return OrThrow(AllocateAligned(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}
void operator delete(void* block) noexcept {
    Free(block);
}
void operator delete[](void* block) noexcept {
    Free(block);
}
void operator delete(void* block, std::size_t size) noexcept {
    FreeSized(block, size);
}
void operator delete[](void* block, std::size_t size) noexcept {
    FreeSized(block, size);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    Free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    Free(block);
}
void operator delete(void* block, std::size_t size, std::align_val_t) noexcept {
    FreeSized(block, size);
}
void operator delete[](void* block, std::size_t size, std::align_val_t) noexcept {
    FreeSized(block, size);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    Free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    Free(block);
}

class FreedBlocksTest : public QObject {
    Q_OBJECT

  private slots:
    void watchSeesAnUnwipedPassword();
    void passwordReadForTheRun_data();
    void passwordReadForTheRun();
};

// The watch itself, through both kinds of delete: a block let go with the
// password counts, a wiped one does not.
void FreedBlocksTest::watchSeesAnUnwipedPassword() {
    for (const bool wiped : {false, true}) {
        const Watch watch;
        for (const bool sized : {false, true}) {
            auto* block = static_cast<char*>(::operator new(Password.size()));
            for (std::size_t i = 0; i < Password.size(); ++i) {
                block[i] = char(Password[i] ^ memscan::Mask);
            }
            if (wiped) {
                zivive::WipeBytes(block, Password.size());
            }
            sized ? ::operator delete(block, Password.size()) : ::operator delete(block);
        }
        QCOMPARE(watch.UnwipedFrees(), wiped ? 0 : 2);
    }
}

void FreedBlocksTest::passwordReadForTheRun_data() {
    QTest::addColumn<bool>("picked"); // from an operator's row; else typed into the box
    QTest::newRow("typed into the box") << false;
    QTest::newRow("filled in by an operator pick") << true;
}

// The run reads the password box as the window's code-page bytes and wipes
// what it got when done with it, as ProgrammingRun does; filling the box from
// an operator's row goes through the same kind of copies.
void FreedBlocksTest::passwordReadForTheRun() {
    QFETCH(bool, picked);

    std::string plain = Plain();
    zivive::OperatorTable operators{{"Plain Net", "internet", "web", ""},
                                    {"Private Net", "apn.private", "me", plain}};
    TForm1 form(std::move(operators), zivive::PortMap());
    if (!picked) {
        QTest::keyClicks(form.APNPassword,
                         QString::fromLatin1(plain.data(), qsizetype(plain.size())));
    }
    zivive::Wipe(plain);

    const Watch watch;
    if (picked) {
        form.OperatorCombo->setCurrentIndex(1);
        form.OperatorComboChange();
    }
    QCOMPARE(form.APNPassword->text().size(), qsizetype(Password.size()));
    std::string value = form.SettingValue(3);
    QVERIFY(value.size() == Password.size() && HoldsPassword(value.data(), value.size()));
    zivive::Wipe(value);
    QCOMPARE(watch.UnwipedFrees(), 0);
}

QTEST_MAIN(FreedBlocksTest)
#include "freed_blocks_test.moc"
