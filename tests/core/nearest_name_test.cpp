// "Did you mean" hints: which name a mistyped word is taken for, and when
// none is offered.

#include "NearestName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using zivive::NameDistance;
using zivive::NearestName;

const std::vector<std::string> Commands{"program", "operators", "ports", "presets", "help"};
// The plain letter d is written as \x64 because a hex escape takes in every hex digit after it,
// and "\xb3d" would be read as one escape.
const std::vector<std::string> Operators{
    "Vodafone", "Vodafone UK", "O2", "EE", "Three", "\xc5\x81\xc3\xb3\x64\xc5\xba Mobile"}; // Łódź

struct NearestCase {
    const char* Name;
    std::string Word;
    std::vector<std::string> Names;
    // Empty when no hint is to be given.
    std::optional<std::string> Nearest;
};

class Nearest : public testing::TestWithParam<NearestCase> {};

TEST_P(Nearest, NamesTheOneNearName) {
    EXPECT_EQ(NearestName(GetParam().Word, GetParam().Names), GetParam().Nearest);
}

// The number of edits allowed depends on length: "Vdafon" is two edits from "Vodafone" and is
// accepted, but "he" is two from "help" and is not. Three edits are refused even for "Vdfon". Two
// different names at the same smallest distance give no hint, as "port" is one edit from both
// "ports" and "sport". In contrast, "hepl" is one swap from "help" and two edits from "heap" and
// "hemp", so "help" wins.
INSTANTIATE_TEST_SUITE_P(
    Words, Nearest,
    testing::Values(NearestCase{"OneLetterLeftOut", "Vodafon", Operators, "Vodafone"},
                    NearestCase{"TwoLettersSwapped", "prgoram", Commands, "program"},
                    NearestCase{"SwapBeatsTheLongerName", "porst", Commands, "ports"},
                    NearestCase{"LetterCaseIgnored", "PROGRAM", Commands, "program"},
                    NearestCase{"SameSpellingOtherCaseIsTheName", "vodafone uk", Operators,
                                "Vodafone UK"},
                    NearestCase{"TwoEditsInALongName", "Vdafon", Operators, "Vodafone"},
                    NearestCase{"ThreeEditsAreTooMany", "Vdfon", Operators, std::nullopt},
                    NearestCase{"FarWord", "frobnicate", Commands, std::nullopt},
                    NearestCase{"ShortNameOneEdit", "o3", Operators, "O2"},
                    NearestCase{"ShortNameTwoEditsAreTooMany", "E3X", Operators, std::nullopt},
                    NearestCase{"ShortWordTwoEditsAreTooMany", "he", Commands, std::nullopt},
                    NearestCase{"ThreeLetterWordOneEdit", "jsn", {"json", "trace"}, "json"},
                    NearestCase{"TwoNamesAlikeNear", "port", {"ports", "sport"}, std::nullopt},
                    NearestCase{"NearerNameWinsOverATie", "hepl", {"heap", "hemp", "help"}, "help"},
                    NearestCase{"OneNameListedTwice", "hlep", {"help", "help"}, "help"},
                    NearestCase{"AccentedCaptionOtherCase", "\xc5\x81\xc3\x93\x44\xc5\xb9 mobile",
                                Operators, "\xc5\x81\xc3\xb3\x64\xc5\xba Mobile"},
                    NearestCase{"AccentIsOneCharacter", "Caf\xc3\xa9", {"Cafe", "Tea"}, "Cafe"},
                    NearestCase{"NoNames", "help", {}, std::nullopt}),
    [](const testing::TestParamInfo<NearestCase>& info) { return info.param.Name; });

struct DistanceCase {
    const char* Name;
    std::string A;
    std::string B;
    std::size_t Distance;
};

class Distance : public testing::TestWithParam<DistanceCase> {};

TEST_P(Distance, CountsEditsInCharacters) {
    EXPECT_EQ(NameDistance(GetParam().A, GetParam().B), GetParam().Distance);
    // The distance must not depend on which word comes first, so each pair is measured both ways.
    EXPECT_EQ(NameDistance(GetParam().B, GetParam().A), GetParam().Distance);
}

// Swapped neighbours cost one edit, and letters may still be inserted between them: "ca" becomes
// "ac" and then "abc", two edits. Characters are counted, not bytes, so the accented name differs
// from "Lodz" by three substitutions although it is 7 bytes against 4. Letters that differ only in
// case cost nothing. Bytes that are not valid UTF-8 are compared singly.
INSTANTIATE_TEST_SUITE_P(
    Pairs, Distance,
    testing::Values(DistanceCase{"Same", "ports", "ports", 0}, DistanceCase{"Empty", "", "abc", 3},
                    DistanceCase{"Substitution", "port", "part", 1},
                    DistanceCase{"AdjacentSwap", "ab", "ba", 1},
                    // An edit between swapped letters: 3 with swaps of neighbours only.
                    DistanceCase{"SwapAcrossAnInsertion", "ca", "abc", 2},
                    DistanceCase{"MultibyteCharacters", "\xc5\x81\xc3\xb3\x64\xc5\xba", "Lodz", 3},
                    DistanceCase{"LatinExtendedCase", "\xc5\x81\xc3\xb3\x64\xc5\xba",
                                 "\xc5\x82\xc3\x93\x44\xc5\xb9", 0},
                    DistanceCase{"InvalidUtf8ByBytes", "a\xff", "a\xfe", 1}),
    [](const testing::TestParamInfo<DistanceCase>& info) { return info.param.Name; });

} // namespace
