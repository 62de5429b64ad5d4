// No heap block that held the APN password is let go with the password still
// in it: every block is looked into just before it is freed (FreedBlocks.h).
//
// The password is longer than std::string keeps inside itself, so every copy
// of it is a heap block of its own. The test holds it masked and unmasks it
// only into the boxes and the operator table.

#include "FreedBlocks.h"
#include "OperatorTable.h"
#include "PortMap.h"
#include "Wipe.h"
#include "Zivive.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <string>
#include <string_view>

namespace {

// 40 characters, all of them the same byte in the code page as in UTF-8.
constexpr auto Password = freedblocks::Masked("Kq9-Wipe.me+before/free_Long=APN~secret7");
constexpr std::string_view Masked(Password.data(), Password.size());

// The password as the user has it, for the box or the table; the caller wipes it.
std::string Plain() {
    std::string text(Password.size(), '\0');
    for (std::size_t i = 0; i < Password.size(); ++i) {
        text[i] = char(Password[i] ^ freedblocks::Mask);
    }
    return text;
}

} // namespace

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
        const freedblocks::Watch watch(Masked);
        for (const bool sized : {false, true}) {
            auto* block = static_cast<char*>(::operator new(Password.size()));
            for (std::size_t i = 0; i < Password.size(); ++i) {
                block[i] = char(Password[i] ^ freedblocks::Mask);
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

    const freedblocks::Watch watch(Masked);
    if (picked) {
        form.OperatorCombo->setCurrentIndex(1);
        form.OperatorComboChange();
    }
    QCOMPARE(form.APNPassword->text().size(), qsizetype(Password.size()));
    std::string value = form.SettingValue(3);
    QVERIFY(value.size() == Password.size() &&
            freedblocks::Holds(value.data(), value.size(), Masked));
    zivive::Wipe(value);
    QCOMPARE(watch.UnwipedFrees(), 0);
}

QTEST_MAIN(FreedBlocksTest)
#include "freed_blocks_test.moc"
