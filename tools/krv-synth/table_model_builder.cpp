/*
 * Generates a synthetic set of rule tables and the matching request vocabulary from a seed and a
 * scale. Codes come first, and validation lists, service lines, rankings, rule lists and trigger
 * rows are then derived from them. The lists and rules refer to each other by name, so a step can
 * only use names that earlier steps have registered through AddList or DefineRule. Two paths share
 * most steps: one builds lists from ranges of the classification, the other draws them by code
 * frequency. The steps append to shared members, and the finished model is moved out at the end.
 */
#include "table_model_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>

#include "grouping/mode_requirements.h"

namespace krv::synth {

namespace {

// The letters that may open a diagnosis code; U is left out. The procedure letters below leave out
// I, Y and Z, since Y and Z codes are made separately as methods, approaches, sites and
// lateralities.
constexpr std::string_view kDiagnosisLetters = "ABCDEFGHIJKLMNOPQRSTVWXYZ";
constexpr std::string_view kProcedureLetters = "ABCDEFGHJKLMNOPQRSTUVWX";

// Treatment specialty codes; the main specialties are those ending in 0 and
// a few others, as in real activity, where the main specialty is coarser.
constexpr std::string_view kTreatmentSpecialties[] = {
    "100", "101", "102", "103", "104", "105", "106", "107", "108", "110", "111", "115", "120",
    "130", "140", "141", "142", "143", "144", "145", "150", "160", "161", "170", "171", "172",
    "173", "174", "180", "190", "191", "192", "199", "300", "301", "302", "303", "304", "305",
    "306", "307", "308", "309", "310", "311", "312", "313", "314", "315", "316", "317", "318",
    "319", "320", "321", "322", "323", "324", "325", "326", "327", "328", "329", "330", "331",
    "333", "335", "340", "341", "342", "343", "344", "345", "346", "347", "348", "350", "352",
    "360", "361", "370", "371", "400", "401", "410", "420", "421", "422", "430", "431", "450",
    "451", "460", "501", "502", "503", "504", "505", "560", "650", "651", "652", "653", "654",
    "655", "656", "657", "658", "659", "660", "661", "662", "700", "710", "711", "712", "713",
    "715", "720", "721", "722", "723", "724", "725", "726", "727", "800", "810", "811", "812",
    "820", "821", "822", "823", "824", "830", "831", "832", "833", "834", "900", "901", "902",
    "950", "960", "990",
};
// A code here takes effect only if it is also in kTreatmentSpecialties, because
// BuildValidationLists filters that array to get the main specialties.
constexpr std::string_view kExtraMainSpecialties[] = {"101", "301", "302", "501", "502", "711"};

// The two chapter letters tie a family to the rule lists: ListOfChapter looks up lists whose codes
// start with that letter. The first digit of the specialty decides which other codes may join the
// family's specialty list.
struct FamilyDefinition {
  const char* prefix;
  const char* name;
  const char* specialty;
  char procedureChapter;
  char diagnosisChapter;
};

// The order matters. Small scales keep only a leading part of this array, the first three families
// are sure of a consultation line, and the first four supply the service line lists that loopback
// keys read.
constexpr FamilyDefinition kFamilies[] = {
    {"CAR", "Cardiology", "320", 'K', 'I'},
    {"ORT", "Trauma and orthopaedics", "110", 'W', 'M'},
    {"GSU", "General surgery", "100", 'T', 'K'},
    {"GER", "Geriatric medicine", "430", 'X', 'R'},
    {"RES", "Respiratory medicine", "340", 'E', 'J'},
    {"OBS", "Obstetrics", "501", 'R', 'O'},
    {"URO", "Urology", "101", 'M', 'N'},
    {"OPH", "Ophthalmology", "130", 'C', 'H'},
    {"PAE", "Paediatrics", "420", 'X', 'P'},
    {"GAS", "Gastroenterology", "301", 'G', 'K'},
    {"ENT", "Ear, nose and throat", "120", 'D', 'H'},
    {"CTS", "Cardiothoracic surgery", "170", 'K', 'I'},
    {"GYN", "Gynaecology", "502", 'Q', 'N'},
    {"ONC", "Clinical oncology", "800", 'X', 'C'},
    {"NEU", "Neurology", "400", 'A', 'G'},
    {"STR", "Stroke medicine", "328", 'A', 'I'},
    {"END", "Endocrinology", "302", 'B', 'E'},
    {"REN", "Nephrology", "361", 'M', 'N'},
    {"VAS", "Vascular surgery", "107", 'L', 'I'},
    {"BRS", "Breast surgery", "103", 'B', 'C'},
    {"CRC", "Colorectal surgery", "104", 'H', 'C'},
    {"HPB", "Hepatobiliary surgery", "105", 'J', 'K'},
    {"UGI", "Upper gastrointestinal surgery", "106", 'G', 'K'},
    {"HAE", "Clinical haematology", "303", 'X', 'D'},
    {"DER", "Dermatology", "330", 'S', 'L'},
    {"PLA", "Plastic surgery", "160", 'S', 'L'},
    {"NSU", "Neurosurgery", "150", 'A', 'G'},
    {"OMF", "Oral and maxillofacial surgery", "140", 'F', 'K'},
    {"RHE", "Rheumatology", "410", 'W', 'M'},
    {"PSY", "Adult mental illness", "710", 'X', 'F'},
    {"INF", "Infectious diseases", "350", 'X', 'A'},
    {"CCU", "Critical care", "192", 'E', 'R'},
    {"NEO", "Neonatology", "422", 'X', 'P'},
    {"REH", "Rehabilitation", "314", 'U', 'Z'},
    {"PAL", "Palliative medicine", "315", 'X', 'Z'},
    {"DEN", "Restorative dentistry", "141", 'F', 'K'},
};

constexpr std::string_view kDescriptors[] = {
    "elective",          "non-elective",     "with complications", "without complications",
    "day case",          "major",            "intermediate",       "minor",
    "complex",           "paediatric",       "adult",              "older patient",
    "with comorbidities", "single procedure", "multiple procedures", "diagnostic",
};

// Pads to at least two digits, so a stem such as "A07" has three characters and a full code four.
// A number above 99 is not cut: 100 gives "100".
std::string TwoDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// At the smallest scales the random choice of categories may keep almost
// none; chapters without a category get one, until a few hold codes, so
// that every kind of list has codes to hold. No draws: the sets that have
// enough stay as they are.
template <typename Chapters>
void KeepSomeCategories(std::string_view letters, const std::string& firstNumber, char firstDigit,
                        Chapters* chapters) {
  // The minimum counts categories over all chapters, not per chapter. If the random choice kept
  // nothing, the first six letters get one category each: for diagnoses "A00" with codes A000,
  // A001 and A002, for procedures "A01" with A011, A012 and A013.
  constexpr size_t kMinimum = 6;
  size_t count = 0;
  for (const auto& [letter, categories] : *chapters) count += categories.size();
  for (char letter : letters) {
    if (count >= kMinimum) break;
    // A chapter that already has a category is passed over, so the additions spread over different
    // letters instead of enlarging one.
    if (chapters->contains(letter)) continue;
    typename Chapters::mapped_type::value_type category;
    category.stem = letter + firstNumber;
    for (char digit = firstDigit; digit < firstDigit + 3; ++digit) category.codes.push_back(category.stem + digit);
    (*chapters)[letter].push_back(std::move(category));
    ++count;
  }
}

// Changes only the ASCII letters A to Z, independent of the locale. WriteRuleRow uses it to vary
// the case of condition types.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

template <typename Range>
std::vector<std::string> Texts(const Range& range) {
  std::vector<std::string> texts;
  for (std::string_view text : range) texts.emplace_back(text);
  return texts;
}

}  // namespace

// Settings for the path that builds lists from ranges of the classification. Fields not set here
// keep the defaults of RuleShape.
RuleShape RuleShape::Broad() {
  RuleShape shape;
  shape.apcKeys = 160;
  shape.nacKeys = 30;
  shape.diagnosisListRows = 60000;
  shape.procedureListRows = 40000;
  // The three weights follow the switch in BuildRangeLists: 1 to 5 categories, 6 to 40 categories,
  // a whole chapter. Here half of the lists are drawn as short spans and one in ten as a whole
  // chapter.
  shape.diagnosisSpans = {0.50, 0.40, 0.10};
  shape.procedureSpans = {0.50, 0.40, 0.10};
  shape.weightLists = 40;
  shape.nestLists = 40;
  // Both values are cumulative bounds for one draw in TriggerConditions. Of the APC diagnosis
  // triggers, 30 % test the first diagnosis, the next 35 % (0.30 to 0.65) add a distinct sum, and
  // the remaining 35 % use a weighted sum with an age band.
  shape.diagnosisFirstOnly = 0.30;
  shape.diagnosisWithDistinctSum = 0.65;
  // One weight for each branch of Refinement, in the order of its cases, the last for the default
  // branch. They add up to 120.4, so the secondary diagnosis branch (24) comes up in about 20 % of
  // draws and the Loopback1 branch (0.4) in about 0.3 %. Adding a case there means inserting a
  // weight at the same position here.
  shape.refinements = {8, 4, 6, 4, 24, 14, 12, 6, 5, 14, 4, 3, 3, 3, 10, 0.4};
  // Weights for 1 to 5 conditions in an entry rule, which averages to 3.25 conditions a rule.
  shape.entryConditions = {0.05, 0.20, 0.35, 0.25, 0.15};
  return shape;
}

// Setting the national flag makes Build take the other path, which draws lists by code frequency.
// The range settings of Broad, such as the spans and the refinement weights, are not read for
// national lists and their triggers, but BuildUnusedRules still draws from the refinement and
// entry weights.
RuleShape RuleShape::National() {
  RuleShape shape;
  shape.national = true;
  shape.apcKeys = 80;
  shape.nacKeys = 20;
  shape.apcRows = 4000;
  shape.nacRows = 600;
  shape.weightLists = 25;
  shape.nestLists = 30;
  // About 2.3 episodes per spell, 5.4 diagnoses and 2.9 procedure codes per
  // episode, and 8 % of the episodes with a first diagnosis that no
  // validation list holds.
  shape.requests.episodeCounts = {48, 20, 12, 8, 5, 3.5, 2, 1.5};
  // Starting from one diagnosis and stopping at 20, a 0.82 chance of one more gives a mean of (1 -
  // 0.82^20) / 0.18, which is about 5.4.
  shape.requests.moreDiagnoses = 0.82;
  shape.requests.anyProcedure = 0.75;
  shape.requests.moreProcedures = 0.64;
  shape.requests.invalidFirstDiagnosis = 0.08;
  return shape;
}

// The master stream is kept only to fork named streams from; each build step replaces random_ with
// a fork of its own before it draws.
TableModelBuilder::TableModelBuilder(uint64_t seed, double scale, RuleShape shape)
    : master_(seed), random_(seed), scale_(scale), shape_(std::move(shape)) {}

size_t TableModelBuilder::Scaled(double count, size_t minimum) const {
  return std::max(minimum, static_cast<size_t>(std::llround(count * scale_)));
}

// One builder serves for one model: the steps append to members and the result is moved out, so a
// second call would not start from an empty state. Within both paths, service lines must precede
// the rankings that list them, rule lists must precede the triggers that name them, and unused
// rules follow the triggers because they continue the same rule numbering and carried cells.
TableModel TableModelBuilder::Build() {
  if (shape_.national) {
    BuildDiagnosisCodes();
    BuildProcedureCodes();
    BuildValidationLists();
    BuildServiceLines();
    BuildRankings();
    // The lists draw on the codes' frequency ranks, so the vocabulary comes
    // first; each step has a stream of its own, so the order changes nothing else.
    BuildVocabulary();
    BuildNationalLists();
    BuildNationalTriggers();
    BuildUnusedRules();
    return std::move(model_);
  }
  // On this path the vocabulary can come last, because the range lists are cut from the chapters
  // and do not look at frequency ranks.
  BuildDiagnosisCodes();
  BuildProcedureCodes();
  BuildValidationLists();
  BuildServiceLines();
  BuildRankings();
  BuildRuleLists();
  BuildTriggers();
  BuildUnusedRules();
  BuildVocabulary();
  return std::move(model_);
}

// Letter, two digits, then a digit or "X" for a category without
// subdivisions: four characters, like the demo set's codes.
void TableModelBuilder::BuildDiagnosisCodes() {
  // The fork is selected by name, so extra draws in one step do not shift the streams of the
  // others. Renaming a stream changes the tables that a given seed produces.
  random_ = master_.Fork("diagnosis codes");
  // Capped at 1, so a scale above 1 enlarges the lists and triggers but not the code universe. At
  // full scale the 25 letters with 100 numbers each give 2500 categories and roughly 17000 codes.
  const double keep = std::min(1.0, scale_);
  for (char letter : kDiagnosisLetters) {
    for (int number = 0; number < 100; ++number) {
      if (!random_.Chance(keep)) continue;
      Category category;
      category.stem = letter + TwoDigits(number);
      if (random_.Chance(0.12)) {
        category.codes.push_back(category.stem + "X");
      } else {
        for (char digit = '0'; digit <= '9'; ++digit) {
          if (random_.Chance(0.76)) category.codes.push_back(category.stem + digit);
        }
        // Keeps the rule that a category has at least one code. Later steps take the front code of
        // a category or pick from its codes without checking for an empty vector.
        if (category.codes.empty()) category.codes.push_back(category.stem + "0");
      }
      diagnosisChapters_[letter].push_back(std::move(category));
    }
  }
  KeepSomeCategories(kDiagnosisLetters, "00", '0', &diagnosisChapters_);
}

// Main procedures in the letters A to X; "Y" holds method codes, of which
// Y50 to Y76 are approaches, and "Z" holds sites, with the laterality codes
// Z941 to Z944. Approach and site codes are the qualifiers that follow a
// procedure; they are kept at every scale since they are few.
void TableModelBuilder::BuildProcedureCodes() {
  random_ = master_.Fork("procedure codes");
  const double keep = std::min(1.0, scale_);
  for (char letter : kProcedureLetters) {
    // Numbers and final digits both start at 1, so there is no stem such as "A00" and no procedure
    // code that ends in 0. At full scale the 23 letters give 2277 categories and about 10450
    // codes.
    for (int number = 1; number < 100; ++number) {
      if (!random_.Chance(keep)) continue;
      Category category;
      category.stem = letter + TwoDigits(number);
      for (char digit = '1'; digit <= '9'; ++digit) {
        if (random_.Chance(0.51)) category.codes.push_back(category.stem + digit);
      }
      if (category.codes.empty()) category.codes.push_back(category.stem + "1");
      procedureChapters_[letter].push_back(std::move(category));
    }
  }
  KeepSomeCategories(kProcedureLetters, "01", '1', &procedureChapters_);
  for (int number = 1; number < 100; ++number) {
    const std::string stem = "Y" + TwoDigits(number);
    // The whole stem falls on one side: Y501 can only be an approach and Y491 only a method code.
    // Method codes go into the "OPCS" validation list but not into the vocabulary or the procedure
    // chapters.
    const bool approach = number >= 50 && number <= 76;
    for (char digit = '1'; digit <= '9'; ++digit) {
      if (!random_.Chance(approach ? 0.33 : 0.2)) continue;
      (approach ? approachCodes_ : methodCodes_).push_back(stem + digit);
    }
  }
  for (int number = 1; number < 100; ++number) {
    const std::string stem = "Z" + TwoDigits(number);
    for (char digit = '1'; digit <= '9'; ++digit) {
      // The four laterality codes are added without a draw, so they exist for any seed. Z945 to
      // Z949 are treated like other site codes and are kept with a chance of one half.
      if (number == 94 && digit <= '4') {
        lateralityCodes_.push_back(stem + digit);
      } else if (random_.Chance(0.5)) {
        siteCodes_.push_back(stem + digit);
      }
    }
  }
}

// Besides the validation lists, this fills treatmentSpecialties_ and mainSpecialties_, which
// BuildSmallLists and BuildVocabulary read later. Nothing is drawn here.
void TableModelBuilder::BuildValidationLists() {
  random_ = master_.Fork("validation lists");
  auto add = [&](std::string name, std::vector<std::string> codes) {
    model_.validationLists.push_back({std::move(name), std::move(codes)});
  };
  treatmentSpecialties_ = Texts(kTreatmentSpecialties);
  for (const std::string& code : treatmentSpecialties_) {
    bool extra = std::find(std::begin(kExtraMainSpecialties), std::end(kExtraMainSpecialties), code) !=
                 std::end(kExtraMainSpecialties);
    // Keeps "100" for its final 0 and "301" because it is one of the extra codes, while "102"
    // stays a treatment specialty only.
    if (code.back() == '0' || extra) mainSpecialties_.push_back(code);
  }

  // The admission codes appear again in the "ADM_" lists and in the vocabulary. A code added there
  // but not here would be one that validation does not hold, so change the three together; the
  // same goes for the other fixed code sets below.
  add("ADMIMETH", {"11", "12", "13", "21", "22", "23", "24", "25", "28", "2A", "2B", "2C", "2D", "31",
                   "32", "81", "82", "83", "99"});
  std::vector<std::string> ages;
  for (int age = 0; age <= 120; ++age) ages.push_back(std::to_string(age));
  add("Age", ages);
  add("SEX", {"0", "1", "2", "9"});
  add("MAINSPEF", mainSpecialties_);
  add("CLASSPAT", {"1", "2", "3", "4", "5", "8", "9"});
  add("TRETSPEF", treatmentSpecialties_);
  std::vector<std::string> opcs;
  for (const auto& [letter, categories] : procedureChapters_) {
    for (const Category& category : categories) opcs.insert(opcs.end(), category.codes.begin(), category.codes.end());
  }
  opcs.insert(opcs.end(), methodCodes_.begin(), methodCodes_.end());
  opcs.insert(opcs.end(), approachCodes_.begin(), approachCodes_.end());
  opcs.insert(opcs.end(), siteCodes_.begin(), siteCodes_.end());
  opcs.insert(opcs.end(), lateralityCodes_.begin(), lateralityCodes_.end());
  // Approaches sit in the middle of the Y codes and lateralities in the middle of the Z codes, so
  // joining the groups one after another leaves the list out of order until this sort.
  std::sort(opcs.begin(), opcs.end());
  add("OPCS", opcs);
  std::vector<std::string> icd;
  for (const auto& [letter, categories] : diagnosisChapters_) {
    for (const Category& category : categories) icd.insert(icd.end(), category.codes.begin(), category.codes.end());
  }
  add("ICD", icd);
  add("ATTENDED", {"0", "2", "3", "4", "5", "6", "7"});
  add("REFSOURC", {"01", "02", "03", "04", "05", "06", "07", "08", "10", "11", "12", "13", "14", "15",
                   "16", "17", "92", "93", "97"});
  // Lists that real table sets carry for other products; loaded, never used.
  add("ADMISORC", {"19", "29", "37", "39", "40", "41", "42", "49", "50", "51", "52", "53", "54", "65",
                   "66", "79", "85", "87", "88", "89", "98", "99"});
  add("DISMETH", {"1", "2", "3", "4", "5", "8", "9"});
}

void TableModelBuilder::BuildServiceLines() {
  random_ = master_.Fork("service lines");
  // Takes a leading part of kFamilies: all 36 at scale 1 or above, 18 at scale 0.5, and no fewer
  // than 4, which the service line lists in BuildSmallLists rely on to be complete.
  const size_t familyCount = std::min(std::size(kFamilies), Scaled(std::size(kFamilies), 4));
  int outputNumber = 101;
  for (size_t i = 0; i < familyCount; ++i) {
    const FamilyDefinition& definition = kFamilies[i];
    ServiceLineFamily family{definition.prefix,           definition.name, definition.specialty,
                             definition.procedureChapter, definition.diagnosisChapter, {}, {}};
    const int64_t apcLines = random_.Between(3, 7);
    // Every family holds at least one consultation line in the smallest sets,
    // so that the NAC mode always has lines to assign.
    const int64_t nacLines = i < 3 ? random_.Between(1, 2) : random_.Between(0, 2);
    for (int64_t n = 1; n <= apcLines; ++n) family.apcLines.push_back(family.prefix + TwoDigits(static_cast<int>(n)));
    for (int64_t n = 1; n <= nacLines; ++n) {
      // Consultation lines are numbered from 21, so they cannot meet the APC lines of the same
      // family, which end at 07 at the latest: "CAR01" to "CAR07" against "CAR21" and "CAR22".
      family.nacLines.push_back(family.prefix + TwoDigits(static_cast<int>(20 + n)));
    }
    // The letter starts again for each family and moves on even when a line is left unmapped.
    // "CAR01" maps to "NP320A" and "CAR02" to "NP320B", whether or not the first of these rows was
    // written.
    char npocLetter = 'A';
    auto map = [&](const std::string& line, bool consultation) {
      // A few lines lack an NPoC or an output code, as in real tables, so that
      // the unmapped paths are part of the workload.
      if (random_.Chance(0.97)) {
        model_.npoc.push_back({line, "NP" + family.specialty + npocLetter});
      }
      npocLetter = npocLetter == 'Z' ? 'A' : static_cast<char>(npocLetter + 1);
      // The output number runs on across families and advances for each line, mapped or not, so a
      // number belongs to one service line. With three APC lines in the first family, its first
      // consultation line gets "SL104".
      if (random_.Chance(0.98)) model_.outputCodes.push_back({line, "SL" + std::to_string(outputNumber)});
      if (consultation && random_.Chance(0.98)) {
        // A consultation line can have a second entry, keyed by the line with the NAC prefix in
        // front. It carries the same number as the plain entry, for example "NSL104" beside
        // "SL104", and the two are dropped independently of each other.
        model_.outputCodes.push_back({std::string(kNacRequirements.dominantPrefix) + line, "NSL" + std::to_string(outputNumber)});
      }
      ++outputNumber;
    };
    for (const std::string& line : family.apcLines) map(line, false);
    for (const std::string& line : family.nacLines) map(line, true);
    families_.push_back(std::move(family));
  }
  // A row with an empty service line, which the loaders skip.
  model_.npoc.insert(model_.npoc.begin() + static_cast<long>(model_.npoc.size() / 2), {"", "NP000Z"});
}

void TableModelBuilder::BuildRankings() {
  random_ = master_.Fork("rankings");
  // These are the first lists registered, so their fixed names are still free and AddList returns
  // them without a suffix. A list of the same name added earlier would push this one to a name
  // ending in "_2".
  const std::string approach = AddList(std::string(CodeToGroupLookup::kApproachList));
  for (const std::string& code : approachCodes_) AddListRow(approach, code, "");
  const std::string site = AddList(std::string(CodeToGroupLookup::kSiteList));
  std::vector<std::string> sites = siteCodes_;
  // Laterality codes count as sites in this list, although the builder keeps them apart elsewhere
  // because nests give them a fixed level.
  sites.insert(sites.end(), lateralityCodes_.begin(), lateralityCodes_.end());
  std::sort(sites.begin(), sites.end());
  for (const std::string& code : sites) AddListRow(site, code, "");

  // Covers the main procedures only; Y and Z codes are absent. Ranks are drawn from 1 to 999
  // independently, so with thousands of codes many procedures share a rank.
  const std::string hierarchy = AddList(std::string(ProcedureHierarchy::kRankingList));
  for (const auto& [letter, categories] : procedureChapters_) {
    for (const Category& category : categories) {
      for (const std::string& code : category.codes) {
        // A few codes are listed without a rank: they never become "DGVP".
        AddListRow(hierarchy, code, random_.Chance(0.03) ? "" : std::to_string(random_.Between(1, 999)));
      }
    }
  }

  std::vector<std::string> lines;
  for (const ServiceLineFamily& family : families_) {
    lines.insert(lines.end(), family.apcLines.begin(), family.apcLines.end());
    lines.insert(lines.end(), family.nacLines.begin(), family.nacLines.end());
  }
  for (std::string_view name : {kEpisodeRankingList, kSpellRankingList}) {
    std::vector<std::string> ranked = lines;
    // Each of the two rankings is shuffled separately, so a service line may rank first for
    // episodes and far down for spells.
    random_.Shuffle(ranked);
    const std::string list = AddList(std::string(name));
    for (size_t rank = 0; rank < ranked.size(); ++rank) {
      // A skipped line leaves a gap in the numbers rather than moving the rest up: if the third is
      // skipped, the list holds ranks 1, 2 and 4.
      if (random_.Chance(0.03)) continue;  // an unranked service line
      AddListRow(list, ranked[rank], std::to_string(rank + 1));
    }
  }
}

// The calls share one stream, so swapping them changes the contents of the lists that follow.
// BuildNestLists also builds the gate lists as its last step.
void TableModelBuilder::BuildRuleLists() {
  random_ = master_.Fork("rule lists");
  // Spans: a few categories, a range of categories, or a whole chapter.
  BuildRangeLists(diagnosisChapters_, "DX", Scaled(shape_.diagnosisListRows, 300), shape_.diagnosisSpans, &diagnosisLists_);
  BuildRangeLists(procedureChapters_, "PX", Scaled(shape_.procedureListRows, 150), shape_.procedureSpans, &procedureLists_);
  BuildWeightLists();
  BuildNestLists();
  BuildSmallLists();
}

void TableModelBuilder::BuildRangeLists(const Chapters& chapters, const std::string& prefix,
                                        size_t rowBudget, const std::vector<double>& spanWeights,
                                        RangeLists* byChapter) {
  // Letters and sizes run in parallel, and the drawn index into one selects from the other.
  // Weighting by size means that a chapter with 100 categories is chosen twice as often as one
  // with 50.
  std::vector<char> letters;
  std::vector<double> sizes;
  for (const auto& [letter, categories] : chapters) {
    letters.push_back(letter);
    sizes.push_back(static_cast<double>(categories.size()));
  }
  size_t rows = 0;
  // A list is finished once it is started, so the total may pass the budget by part of the last
  // list. The loop ends because each pass adds at least one row, if need be through the fallback
  // after the copying loop.
  while (rows < rowBudget) {
    const char letter = letters[random_.Weighted(sizes)];
    const std::vector<Category>& categories = chapters.at(letter);
    const int64_t available = static_cast<int64_t>(categories.size());
    int64_t span = 0;
    switch (random_.Weighted(spanWeights)) {
      case 0: span = random_.Between(1, 5); break;
      case 1: span = random_.Between(6, 40); break;
      default: span = available; break;
    }
    span = std::min(span, available);
    // The start is drawn so that the whole span fits. With 100 categories and a span of 5 it lies
    // between 0 and 95, and the last category is start + 4. A chapter has at least one category,
    // so after the clamp the span is at least 1.
    const int64_t start = random_.Between(0, available - span);
    const Category& first = categories[static_cast<size_t>(start)];
    const Category& last = categories[static_cast<size_t>(start + span - 1)];
    // The name shows the first and last stem, such as "DX_I20_I25". Drawing the same span again is
    // allowed, and AddList then gives the second list a suffix.
    const std::string list = AddList(prefix + "_" + first.stem + "_" + last.stem);
    // Some lists are hand-picked subsets rather than whole ranges.
    const double keep = random_.Chance(0.3) ? 0.8 : 1.0;
    const std::string value = random_.Chance(0.5) ? "" : "1";
    for (int64_t i = start; i < start + span; ++i) {
      for (const std::string& code : categories[static_cast<size_t>(i)].codes) {
        if (keep < 1.0 && !random_.Chance(keep)) continue;
        AddListRow(list, code, value);
        ++rows;
      }
    }
    // A hand-picked subset of one single-code category may have kept
    // nothing; a rule that names a list without rows would not load.
    if (model_.lists[listIndex_.at(list)].rows.empty()) {
      AddListRow(list, categories[static_cast<size_t>(start)].codes.front(), value);
      ++rows;
    }
    byChapter->all[letter].push_back(list);
    // Whole chapters stay out of the narrow set, which triggers draw from, so that a trigger does
    // not match nearly any code of its chapter. Chapters of five or fewer categories are exempt,
    // since even a short span may cover them completely.
    if (span < available || available <= 5) byChapter->narrow[letter].push_back(list);
  }
}

// Comorbidity weights for the sum conditions: a sparse choice of diagnosis
// codes from every chapter with values 1 to 5.
void TableModelBuilder::BuildWeightLists() {
  const size_t count = Scaled(shape_.weightLists, 2);
  for (size_t n = 1; n <= count; ++n) {
    const std::string list = AddList("DXW_COMORB_" + TwoDigits(static_cast<int>(n)));
    for (const auto& [letter, categories] : diagnosisChapters_) {
      for (const Category& category : categories) {
        for (const std::string& code : category.codes) {
          // At full scale, 3.5 % of roughly 17000 codes gives close to 600 rows a list. About one
          // row in a hundred gets an empty value instead of a weight.
          if (!random_.Chance(0.035)) continue;
          AddListRow(list, code, random_.Chance(0.01) ? "" : std::to_string(random_.Between(1, 5)));
        }
      }
    }
    // At the smallest scales the sparse choice may be empty.
    if (model_.lists[listIndex_.at(list)].rows.empty()) {
      AddListRow(list, diagnosisChapters_.begin()->second.front().codes.front(), "1");
    }
    weightLists_.push_back(list);
  }
}

// Nests: head procedures with value 1, laterality codes with value 2, and
// approach or site codes with 2 or 3, for the nested condition kinds.
void TableModelBuilder::BuildNestLists() {
  const size_t count = Scaled(shape_.nestLists, 2);
  std::vector<char> letters;
  for (const auto& [letter, categories] : procedureChapters_) letters.push_back(letter);
  for (size_t n = 0; n < count; ++n) {
    const std::vector<Category>& categories = procedureChapters_.at(random_.Pick(letters));
    // The span is cut to the size of the chapter, which may be a single category at small scales,
    // so that the start drawn next has a valid range.
    const int64_t span = std::min<int64_t>(random_.Between(1, 4), static_cast<int64_t>(categories.size()));
    const int64_t start = random_.Between(0, static_cast<int64_t>(categories.size()) - span);
    const std::string list = AddList("PXN_" + categories[static_cast<size_t>(start)].stem);
    for (int64_t i = start; i < start + span; ++i) {
      for (const std::string& code : categories[static_cast<size_t>(i)].codes) AddListRow(list, code, "1");
    }
    for (const std::string& code : lateralityCodes_) AddListRow(list, code, "2");
    if (random_.Chance(0.5)) {
      const int64_t approaches = random_.Between(2, 4);
      for (int64_t i = 0; i < approaches; ++i) AddListRow(list, random_.Pick(approachCodes_), "3");
    }
    if (random_.Chance(0.3)) {
      for (int i = 0; i < 3; ++i) AddListRow(list, random_.Pick(siteCodes_), "2");
    }
    nestLists_.push_back(list);
  }
  BuildGateLists();
}

// Qualifier lists for the relative and next-item kinds.
void TableModelBuilder::BuildGateLists() {
  std::vector<char> letters;
  for (const auto& [letter, categories] : procedureChapters_) letters.push_back(letter);
  const size_t gates = Scaled(8, 2);
  for (size_t n = 1; n <= gates; ++n) {
    const std::string list = AddList("GATE_QUAL_" + TwoDigits(static_cast<int>(n)));
    const int64_t qualifiers = random_.Between(4, 20);
    // Each qualifier is an approach with a chance of 40 % and otherwise a site or a laterality
    // with 30 % each (half of the remaining 60 %).
    for (int64_t i = 0; i < qualifiers; ++i) {
      const std::vector<std::string>& pool =
          random_.Chance(0.4) ? approachCodes_ : (random_.Chance(0.5) ? siteCodes_ : lateralityCodes_);
      AddListRow(list, random_.Pick(pool), "");
    }
    // About three gates in ten also hold the codes of one main procedure category, so that a
    // relative or next-item condition can match on a following procedure and not just on a
    // qualifier.
    if (random_.Chance(0.3)) {
      const std::vector<Category>& categories = procedureChapters_.at(random_.Pick(letters));
      for (const std::string& code : random_.Pick(categories).codes) AddListRow(list, code, "");
    }
    gateLists_.push_back(list);
  }
}

void TableModelBuilder::BuildSmallLists() {
  // Returns the name under which the list was registered, which callers must store instead of the
  // one they asked for. Rows get the value "1", and a code set that is empty would leave a list
  // without rows.
  auto list = [&](const std::string& name, const std::vector<std::string>& codes) {
    const std::string added = AddList(name);
    for (const std::string& code : codes) AddListRow(added, code, "1");
    return added;
  };
  // Some bands are referred to by literal name: TriggerConditions uses AGE_0_0, AGE_0_17,
  // AGE_65_120 and AGE_75_120, and BuildUnusedRules uses AGE_18_120. Removing or changing one of
  // them leaves rules that name a list which does not exist.
  const int bands[][2] = {{0, 0},   {0, 1},    {0, 15},  {0, 17},  {1, 15},   {16, 64},
                          {18, 64}, {18, 120}, {19, 120}, {65, 120}, {75, 120}, {80, 120}};
  for (const auto& band : bands) {
    std::vector<std::string> ages;
    for (int age = band[0]; age <= band[1]; ++age) ages.push_back(std::to_string(age));
    ageLists_.push_back(list("AGE_" + std::to_string(band[0]) + "_" + std::to_string(band[1]), ages));
  }
  // SEX_FEMALE here and ADM_MATERNITY below are also named literally in TriggerConditions, so
  // renaming them requires a change there.
  sexLists_ = {list("SEX_MALE", {"1"}), list("SEX_FEMALE", {"2"}), list("SEX_KNOWN", {"1", "2"})};
  admissionLists_ = {list("ADM_ELECTIVE", {"11", "12", "13"}),
                     list("ADM_EMERGENCY", {"21", "22", "23", "24", "25", "28", "2A", "2B", "2C", "2D"}),
                     list("ADM_MATERNITY", {"31", "32"}), list("ADM_OTHER", {"81", "82", "83"})};
  patientClassLists_ = {list("CLASSPAT_ORDINARY", {"1"}), list("CLASSPAT_DAY", {"2"}),
                        list("CLASSPAT_REGULAR", {"3", "4"}), list("CLASSPAT_DAY_REG", {"2", "3", "4"})};
  attendedList_ = list("ATT_ATTENDED", {"5", "6"});
  dnaList_ = list("ATT_DNA", {"2", "3", "7"});
  attendanceLists_ = {attendedList_, dnaList_, list("ATT_OTHER", {"0", "4"})};
  referralLists_ = {list("REF_GP", {"03", "92"}), list("REF_CONSULTANT", {"01", "02", "10", "11"}),
                    list("REF_EMERGENCY", {"04", "05"}),
                    list("REF_OTHER", {"06", "07", "08", "12", "13", "14", "15", "16", "17", "93", "97"})};

  // A treatment specialty list per family: its own code and some of the
  // codes of the same hundred.
  for (const ServiceLineFamily& family : families_) {
    // The family's own code comes first, so the list has at least one row. Other codes that start
    // with the same digit join with a chance of 8 % each.
    std::vector<std::string> codes = {family.specialty};
    for (const std::string& code : treatmentSpecialties_) {
      if (code != family.specialty && code[0] == family.specialty[0] && random_.Chance(0.08)) codes.push_back(code);
    }
    specialtyListOf_[family.prefix] = list("TS_" + family.prefix, codes);
  }
  std::vector<std::string> broad;
  for (const std::string& code : treatmentSpecialties_) {
    if (random_.Chance(0.75)) broad.push_back(code);
  }
  broadSpecialtyList_ = list("TS_BROAD", broad);
  for (char hundred : std::string_view("1345789")) {
    std::vector<std::string> codes;
    for (const std::string& code : mainSpecialties_) {
      if (code[0] == hundred) codes.push_back(code);
    }
    // A hundred without main specialties gets no list, because Refinement picks from these names
    // without asking whether they hold rows.
    if (!codes.empty()) mainSpecialtyLists_.push_back(list(std::string("MS_") + hundred + "XX", codes));
  }
  // Uses APC lines only, since loopback keys are created only for the APC mode.
  for (size_t i = 0; i < std::min<size_t>(4, families_.size()); ++i) {
    serviceLineLists_.push_back(list("SLG_" + families_[i].prefix, families_[i].apcLines));
  }
  loopbackList_ = list("LB_FLAG", {"Y"});
}

// Tries "name", then "name_2", "name_3" and so on until one is free. Callers must go on with the
// returned name, as AddListRow looks lists up by it.
std::string TableModelBuilder::AddList(const std::string& name) {
  std::string unique = name;
  for (int n = 2; listIndex_.contains(unique); ++n) unique = name + "_" + std::to_string(n);
  // The size before the push is the position of the new list. Positions are stored rather than
  // pointers because the vector may move its elements as it grows.
  listIndex_[unique] = model_.lists.size();
  model_.lists.push_back({unique, {}});
  return unique;
}

// The list must have been registered by AddList; an unknown name makes the lookup throw instead of
// creating a list.
void TableModelBuilder::AddListRow(const std::string& list, const std::string& code, const std::string& value) {
  model_.lists[listIndex_.at(list)].rows.push_back({code, value});
}

// Returns a reference into the map, so it stays valid only while that chapter's lists are not
// changed. The map must hold at least one chapter; each entry is created together with its first
// list, so a chapter that is present has something to pick.
const std::string& TableModelBuilder::ListOfChapter(const ListsByChapter& byChapter, char chapter) {
  auto it = byChapter.find(chapter);
  if (it != byChapter.end() && !it->second.empty()) return random_.Pick(it->second);
  // At small scales a chapter may have no list: take any.
  auto any = byChapter.begin();
  std::advance(any, static_cast<long>(random_.Below(byChapter.size())));
  return random_.Pick(any->second);
}

std::vector<TableModelBuilder::Condition> TableModelBuilder::TriggerConditions(KeyFamily family,
                                                                               const ServiceLineFamily& line,
                                                                               bool nac) {
  std::vector<Condition> conditions;
  // Drawn before the switch, so a call uses this draw even for the families that ignore it. Moving
  // it into the branches would change the tables of a given seed.
  const double r = random_.Unit();
  switch (family) {
    case KeyFamily::kProcedure: {
      const std::string& list = ListOfChapter(procedureLists_.narrow, line.procedureChapter);
      // The bounds split the draw into 70 % "DGVPInList", 10 % nested, 12 % "AllDataItemInList"
      // and 8 % plain membership. Positions 1 to 24 span the 24 procedures an episode can have, as
      // 1 to 20 does for diagnoses.
      if (r < 0.70) {
        conditions.push_back({"DGVPInList", "Procedure", 1, 24, 0, list});
      } else if (r < 0.80) {
        conditions.push_back({"NestedDGVPInList", "Procedure", 1, 24, static_cast<int32_t>(random_.Between(1, 2)),
                              random_.Pick(nestLists_)});
      } else if (r < 0.92) {
        conditions.push_back({"AllDataItemInList", "Procedure", 1, 24, 0, list});
      } else {
        conditions.push_back({"DataItemInList", "Procedure", 1, 24, 0, list});
      }
      if (random_.Chance(0.4)) {
        conditions.push_back(nac ? Condition{"DataItemInList", "ATTENDED", 1, 1, 0, attendedList_}
                                 : Condition{"DataItemInList", "CLASSPAT", 1, 1, 0, random_.Pick(patientClassLists_)});
      }
      break;
    }
    case KeyFamily::kDiagnosis: {
      const std::string& list = ListOfChapter(diagnosisLists_.narrow, line.diagnosisChapter);
      // Consultations take this branch whatever was drawn, so a NAC diagnosis trigger tests only
      // the first diagnosis.
      if (r < shape_.diagnosisFirstOnly || nac) {
        conditions.push_back({"DataItemInList", "Diagnosis", 1, 1, 0, list});
      } else if (r < shape_.diagnosisWithDistinctSum) {
        conditions.push_back({"DataItemInList", "Diagnosis", 1, 20, 0, list});
        conditions.push_back({"SumDistinctValues", "Diagnosis", 1, 20, static_cast<int32_t>(random_.Between(2, 6)),
                              random_.Pick(weightLists_)});
      } else {
        // Starts at position 2, so the first diagnosis adds nothing to the sum. With a threshold
        // of 3 to 8 and weights of 1 to 5, one secondary diagnosis may or may not reach it alone.
        conditions.push_back({"SumListValues", "Diagnosis", 2, 20, static_cast<int32_t>(random_.Between(3, 8)),
                              random_.Pick(weightLists_)});
        conditions.push_back({"DataItemInList", "Age", 1, 1, 0, "AGE_65_120"});
      }
      if (random_.Chance(0.3)) conditions.push_back(Refinement(nac));
      break;
    }
    case KeyFamily::kSpecialty:
      conditions.push_back({"DataItemInList", "TRETSPEF", 1, 1, 0, specialtyListOf_.at(line.prefix)});
      if (random_.Chance(0.4)) {
        conditions.push_back(nac ? Condition{"DataItemInList", "REFSOURC", 1, 1, 0, random_.Pick(referralLists_)}
                                 : Condition{"DataItemInList", "ADMIMETH", 1, 1, 0, random_.Pick(admissionLists_)});
      }
      break;
    case KeyFamily::kPopulation:
      if (nac) {
        // NAC population triggers have this one form. For APC the draw gives 30 % ages 0 to 17, 20
        // % maternity, 30 % ages from 75 with a weighted sum, and 20 % age 0.
        conditions.push_back({"DataItemInList", "ATTENDED", 1, 1, 0, dnaList_});
      } else if (r < 0.3) {
        conditions.push_back({"DataItemInList", "Age", 1, 1, 0, "AGE_0_17"});
      } else if (r < 0.5) {
        conditions.push_back({"DataItemInList", "ADMIMETH", 1, 1, 0, "ADM_MATERNITY"});
        conditions.push_back({"DataItemInList", "SEX", 1, 1, 0, "SEX_FEMALE"});
      } else if (r < 0.8) {
        conditions.push_back({"DataItemInList", "Age", 1, 1, 0, "AGE_75_120"});
        conditions.push_back({"SumListValues", "Diagnosis", 2, 20, 4, random_.Pick(weightLists_)});
      } else {
        conditions.push_back({"DataItemInList", "Age", 1, 1, 0, "AGE_0_0"});
      }
      break;
    case KeyFamily::kLoopback:
      // Reads the service lines that the keys before this one assigned.
      conditions.push_back({"DataItemInList", "ServiceLine", 1, 10, 0, random_.Pick(serviceLineLists_)});
      break;
    case KeyFamily::kCatchAll:
      // Most treatment specialties; now and then behind a "True" condition.
      if (r < 0.2) conditions.push_back({"True", "", 1, 1, 0, ""});
      conditions.push_back({"DataItemInList", "TRETSPEF", 1, 1, 0, broadSpecialtyList_});
      break;
  }
  return conditions;
}

// Draws one condition, with the case number as the index into the weights of the shape. The nac
// flag matters only in cases 2 and 3, which swap admission method for attendance and patient class
// for referral source; the other branches give the same items for both modes.
TableModelBuilder::Condition TableModelBuilder::Refinement(bool nac) {
  switch (random_.Weighted(shape_.refinements)) {
    case 0: return {"DataItemInList", "Age", 1, 1, 0, random_.Pick(ageLists_)};
    case 1: return {"DataItemInList", "SEX", 1, 1, 0, random_.Pick(sexLists_)};
    case 2:
      return nac ? Condition{"DataItemInList", "ATTENDED", 1, 1, 0, random_.Pick(attendanceLists_)}
                 : Condition{"DataItemInList", "ADMIMETH", 1, 1, 0, random_.Pick(admissionLists_)};
    case 3:
      return nac ? Condition{"DataItemInList", "REFSOURC", 1, 1, 0, random_.Pick(referralLists_)}
                 : Condition{"DataItemInList", "CLASSPAT", 1, 1, 0, random_.Pick(patientClassLists_)};
    case 4: {
      // The chapter comes from a random family, so letters that several families share come up
      // more often. With all 36 families, six have diagnosis chapter K, which makes it one draw in
      // six.
      const char chapter = random_.Pick(families_).diagnosisChapter;
      return {"DataItemInList", "Diagnosis", 2, 20, 0, ListOfChapter(diagnosisLists_.all, chapter)};
    }
    case 5:
      return {"SumListValues", "Diagnosis", 2, 20, static_cast<int32_t>(random_.Between(2, 6)),
              random_.Pick(weightLists_)};
    case 6:
      return {"SumDistinctValues", "Diagnosis", 1, 20, static_cast<int32_t>(random_.Between(2, 6)),
              random_.Pick(weightLists_)};
    case 7: {
      const char chapter = random_.Pick(families_).procedureChapter;
      return {"DGVPInList", "Procedure", 1, 24, 0, ListOfChapter(procedureLists_.all, chapter)};
    }
    case 8: {
      const char chapter = random_.Pick(families_).procedureChapter;
      return {"DataItemInList", "Procedure", 1, 24, 0, ListOfChapter(procedureLists_.all, chapter)};
    }
    case 9: return {"NestedDataItemInList", "Procedure", 1, 24, 2, random_.Pick(nestLists_)};
    case 10: return {"RelDataItemInList", "Procedure", 1, 24, 0, random_.Pick(gateLists_)};
    case 11: return {"NextDataItemInList", "Procedure", 1, 24, 0, random_.Pick(gateLists_)};
    case 12: {
      const char chapter = random_.Pick(families_).procedureChapter;
      return {"AllDataItemInList", "Procedure", 1, 24, 0, ListOfChapter(procedureLists_.all, chapter)};
    }
    case 13: return {"DataItemInList", "MAINSPEF", 1, 1, 0, random_.Pick(mainSpecialtyLists_)};
    case 14: return {"NestedDGVPInList", "Procedure", 1, 24, 1, random_.Pick(nestLists_)};
    default:
      // An item that requests do not always carry: its absence is reported
      // as a missing-item error, which is part of the response.
      return {"DataItemInList", "Loopback1", 1, 1, 0, loopbackList_};
  }
}

std::vector<TableModelBuilder::Condition> TableModelBuilder::EntryConditions(bool nac) {
  // The drawn index starts at 0, so one is added and a rule has at least one condition. The
  // conditions are drawn independently, and the same kind can occur twice in a rule.
  const size_t count = random_.Weighted(shape_.entryConditions) + 1;
  std::vector<Condition> conditions;
  for (size_t i = 0; i < count; ++i) conditions.push_back(Refinement(nac));
  return conditions;
}

// Writes one row for each condition, all under the returned name, one directly after the other. An
// empty condition list would use up a number and return a name that no row defines.
std::string TableModelBuilder::DefineRule(const std::string& tag, const std::vector<Condition>& conditions) {
  char name[16];
  // The counter runs on through all modes and tags, which keeps names unique: "R0001_TRUE", later
  // perhaps "R0002_T". Numbers above 9999 simply become longer.
  std::snprintf(name, sizeof name, "R%04zu", ++ruleCount_);
  const std::string rule = std::string(name) + "_" + tag;
  for (const Condition& condition : conditions) WriteRuleRow(rule, condition);
  return rule;
}

// Writes one condition row as table authors do: a position, threshold or
// list name equal to the previous row's is often left empty (or "Default"),
// which the loader fills in from that row. The state kept here mirrors the
// loader's working condition, so every row still means `condition`.
void TableModelBuilder::WriteRuleRow(const std::string& rule, const Condition& condition) {
  // Rows must be written in their final order, since an empty cell refers to the row just before
  // it. Code that appends to ruleRows directly has to bring the three carried values up to date
  // itself.
  TableModel::RuleRow row;
  row.rule = rule;
  row.type = random_.Chance(0.02) ? Lower(condition.type) : condition.type;
  row.item = condition.item;
  row.first = std::to_string(condition.first);
  // Only a cell equal to the carried one may be emptied. After a row with first position 1,
  // another 1 is left empty in a quarter of the cases, while a 2 is written out and becomes the
  // carried value.
  if (row.first == lastFirst_ && random_.Chance(0.25)) {
    row.first.clear();
  } else {
    lastFirst_ = row.first;
  }
  row.last = std::to_string(condition.last);
  if (row.last == lastLast_ && random_.Chance(0.25)) {
    row.last.clear();
  } else {
    lastLast_ = row.last;
  }
  row.threshold = condition.threshold == 0 && random_.Chance(0.5) ? "" : std::to_string(condition.threshold);
  if (condition.list.empty()) {
    row.list.clear();  // "True" reads no list; the carried list does no harm
  } else if (condition.list == lastList_ && random_.Chance(0.3)) {
    // Both spellings stand for the carried list, and each is used for about 15 % of the repeated
    // names. lastList_ already holds the right name, so it is not touched.
    row.list = random_.Chance(0.5) ? "Default" : "";
  } else {
    row.list = condition.list;
    lastList_ = row.list;
  }
  model_.ruleRows.push_back(std::move(row));
}

// Gives texts such as "Cardiology, day case". The label contains a comma, so the cell has to be
// quoted when it is written as CSV.
std::string TableModelBuilder::Label(const ServiceLineFamily& family) {
  return family.name + ", " + std::string(kDescriptors[random_.Below(std::size(kDescriptors))]);
}

void TableModelBuilder::BuildTriggers() {
  random_ = master_.Fork("triggers");
  // Defined before any trigger row, because groups end with it as their catch-all and the spare
  // rows name it as well.
  trueRule_ = DefineRule("TRUE", {{"True", "", 1, 1, 0, ""}});

  const size_t apcKeys = Scaled(shape_.apcKeys, 6);
  std::vector<KeyFamily> apc;
  const std::pair<KeyFamily, double> apcShares[] = {
      {KeyFamily::kProcedure, 0.36}, {KeyFamily::kDiagnosis, 0.36}, {KeyFamily::kSpecialty, 0.14},
      {KeyFamily::kPopulation, 0.08}, {KeyFamily::kLoopback, 0.05}, {KeyFamily::kCatchAll, 0.0125}};
  for (const auto& [family, share] : apcShares) {
    // Each share is rounded on its own and raised to at least one key, so the sum may differ from
    // the wanted number. For 160 keys the result is 58, 58, 22, 13, 8 and 2, which is 161; for 6
    // keys it is 2, 2, 1, 1, 1 and 1, which is 8.
    const size_t count = std::max<size_t>(1, static_cast<size_t>(std::llround(share * static_cast<double>(apcKeys))));
    apc.insert(apc.end(), count, family);
  }
  BuildModeTriggers("APC", Scaled(shape_.apcRows, 40), apc);

  const size_t nacKeys = Scaled(shape_.nacKeys, 3);
  std::vector<KeyFamily> nac;
  // There is no loopback family here, so the NAC keys are plain numbers.
  const std::pair<KeyFamily, double> nacShares[] = {
      {KeyFamily::kProcedure, 0.30}, {KeyFamily::kSpecialty, 0.40}, {KeyFamily::kPopulation, 0.07},
      {KeyFamily::kDiagnosis, 0.13}, {KeyFamily::kCatchAll, 0.07}};
  for (const auto& [family, share] : nacShares) {
    const size_t count = std::max<size_t>(1, static_cast<size_t>(std::llround(share * static_cast<double>(nacKeys))));
    nac.insert(nac.end(), count, family);
  }
  BuildModeTriggers("NAC", Scaled(shape_.nacRows, 20), nac);
  BuildSpareTriggerRows();
}

void TableModelBuilder::BuildSpareTriggerRows() {
  // Rows that the modes never select: another product's variant (filed as
  // "OPCS" by the loader), a retired variant, and rows without a service
  // line, whose rule names the loader does not check.
  const std::vector<std::string> spare = apcEntryRules_.empty() ? std::vector<std::string>{trueRule_} : apcEntryRules_;
  // Must run after the APC entry rules exist, because these rows name real rules and real service
  // lines. The keys cycle through 1, 2 and 3.
  for (size_t i = 0; i < Scaled(20, 2); ++i) {
    model_.triggerRows.push_back({"CoreOPCS", "Combination", std::to_string(i % 3 + 1), random_.Pick(spare),
                                  random_.Pick(families_).apcLines.front(), "", trueRule_, "Combination row"});
  }
  for (size_t i = 0; i < Scaled(10, 1); ++i) {
    model_.triggerRows.push_back({"APC", "Legacy", "1", random_.Pick(spare), random_.Pick(families_).apcLines.front(),
                                  "", trueRule_, "Retired variant"});
  }
  for (size_t i = 0; i < Scaled(8, 1); ++i) {
    model_.triggerRows.push_back({"APC", "Default", "1", "R_RETIRED_" + std::to_string(i), "", "",
                                  "R_RETIRED_" + std::to_string(i), "Withdrawn line"});
  }
}

// Works key by key: a key has a home family of service lines and 4 to 12 groups, and a group is a
// run of rows that share one trigger rule and differ in entry rule and service line.
void TableModelBuilder::BuildModeTriggers(const std::string& mode, size_t rowTarget,
                                          const std::vector<KeyFamily>& families) {
  const bool nac = mode == "NAC";
  // Entry rules are shared between rows of one mode only: they read the
  // items of that mode.
  std::vector<std::string>& pool = nac ? nacEntryRules_ : apcEntryRules_;
  std::vector<KeyFamily> order = families;
  // Mixes the families, so that the key numbers handed out below do not put all procedure keys
  // first and all catch-all keys last.
  random_.Shuffle(order);
  std::vector<int64_t> groupCounts;
  int64_t groupsLeft = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    groupCounts.push_back(random_.Between(4, 12));
    // The group counts are drawn in advance because the row budget below needs to know how many
    // groups are still to come.
    groupsLeft += groupCounts.back();
  }
  int64_t rowsLeft = static_cast<int64_t>(rowTarget);
  size_t numbered = 0, loopbacks = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const KeyFamily family = order[k];
    // Loopback keys come last in byte order, after every key whose service
    // lines they read.
    const std::string key =
        family == KeyFamily::kLoopback ? "X" + std::to_string(++loopbacks) : std::to_string(++numbered);
    const ServiceLineFamily& lines = random_.Pick(families_);
    std::vector<std::string> triggers;
    for (int64_t g = 0; g < groupCounts[k]; ++g, --groupsLeft) {
      std::string trigger;
      if (!triggers.empty() && random_.Chance(0.2)) {
        trigger = random_.Pick(triggers);  // a trigger that comes back after another one
      } else {
        // The conditions follow the key's home family, even when the group's service lines are
        // then taken from another one, as happens for about a fifth of the groups.
        trigger = DefineRule(nac ? "NT" : "T", TriggerConditions(family, lines, nac));
        triggers.push_back(trigger);
      }
      const ServiceLineFamily& lineFamily = random_.Chance(0.8) ? lines : random_.Pick(families_);
      const std::vector<std::string>* candidates = nac ? &lineFamily.nacLines : &lineFamily.apcLines;
      // Can only apply to NAC, since a family has at least three APC lines. It relies on the first
      // family having a consultation line, which BuildServiceLines guarantees.
      if (candidates->empty()) candidates = &families_.front().nacLines;
      // Entries per group vary around what the rows left call for, so that
      // the table reaches its target size.
      const int64_t mean = std::max<int64_t>(1, rowsLeft / std::max<int64_t>(1, groupsLeft));
      // The range 1 to 2 * mean - 1 is centred on the mean: a mean of 4 gives 1 to 7 entries. Once
      // the budget is used up the mean stays at 1 and each group still writes one row, so with
      // more groups than target rows the table ends up larger than the target.
      const int64_t entries = random_.Between(1, 2 * mean - 1);
      rowsLeft -= entries;
      for (int64_t e = 0; e < entries; ++e) {
        std::string entry;
        // In a group of a single entry that entry is also the last, so such a group often consists
        // of the catch-all alone.
        if (e == entries - 1 && random_.Chance(0.7)) {
          entry = trueRule_;  // the group's catch-all
        } else if (!pool.empty() && random_.Chance(0.45)) {
          entry = random_.Pick(pool);
        } else {
          entry = DefineRule(nac ? "NE" : "E", EntryConditions(nac));
          // The pool grows as rows are written, so early rules can be reused by more rows than
          // late ones. The first entry that is not a catch-all has to define a rule, as there is
          // nothing to pick yet.
          pool.push_back(entry);
        }
        model_.triggerRows.push_back(
            {mode, "Default", key, entry, random_.Pick(*candidates), "", trigger, Label(lineFamily)});
      }
    }
  }
}

// Rules that no trigger row names, as real tables keep them; and a few rows
// that the loader drops or reads with its defaults.
void TableModelBuilder::BuildUnusedRules() {
  random_ = master_.Fork("unused rules");
  const size_t count = Scaled(300, 5);
  for (size_t i = 0; i < count; ++i) {
    std::vector<Condition> conditions = EntryConditions(random_.Chance(0.2));
    // Adds a condition to the one or more that EntryConditions gives, so an unused rule has at
    // least two.
    conditions.push_back(Refinement(false));
    DefineRule("U", conditions);
  }
  // The special rows below are attached to the last unused rule, which no trigger row names, so
  // they do not affect the grouping of requests.
  const std::string rule = model_.ruleRows.back().rule;
  model_.ruleRows.push_back({rule, "DataItemInLst", "Diagnosis", "1", "1", "", "Default"});
  model_.ruleRows.push_back({"", "DataItemInList", "Diagnosis", "1", "1", "", "Default"});
  model_.ruleRows.push_back({rule, "Comment", "retired condition", "", "", "", ""});
  // A position that is no integer: the row is read with positions 1 and 1.
  model_.ruleRows.push_back({rule, "DataItemInList", "Age", "1.0", "1", "", "AGE_18_120"});
  // The rows above did not pass through WriteRuleRow, so the carried values are set by hand to
  // what the last of them leaves. A rule defined after this point could then still leave out equal
  // cells correctly.
  lastFirst_ = "1";
  lastLast_ = "1";
  lastList_ = "AGE_18_120";
}

void TableModelBuilder::BuildVocabulary() {
  random_ = master_.Fork("vocabulary");
  TableModel::Vocabulary& v = model_.vocabulary;
  for (const auto& [letter, categories] : diagnosisChapters_) {
    for (const Category& category : categories) {
      v.diagnoses.insert(v.diagnoses.end(), category.codes.begin(), category.codes.end());
    }
  }
  for (const auto& [letter, categories] : procedureChapters_) {
    for (const Category& category : categories) {
      v.procedures.insert(v.procedures.end(), category.codes.begin(), category.codes.end());
    }
  }
  // The frequency rank of a code is unrelated to its place in the
  // classification, as in real activity.
  random_.Shuffle(v.diagnoses);
  random_.Shuffle(v.procedures);
  v.approaches = approachCodes_;
  v.sites = siteCodes_;
  v.lateralities = lateralityCodes_;
  for (int age = 0; age <= 120; ++age) v.ages.push_back(std::to_string(age));
  // This order is a frequency rank, unlike that of the validation list with the same codes: the
  // sampler takes earlier entries more often. Reordering the fixed lists here changes the mix of
  // requests but not what is valid.
  v.sexes = {"1", "2", "9", "0"};
  v.patientClasses = {"1", "2", "3", "4", "5", "8", "9"};
  v.admissionMethods = {"21", "11", "12", "22", "23", "13", "31", "28", "24", "2A", "32", "81", "25", "2B",
                        "82", "83", "2C", "2D", "99"};
  v.mainSpecialties = mainSpecialties_;
  v.treatmentSpecialties = treatmentSpecialties_;
  random_.Shuffle(v.mainSpecialties);
  random_.Shuffle(v.treatmentSpecialties);
  v.attendances = {"5", "6", "3", "2", "7", "4", "0"};
  v.referralSources = {"03", "92", "01", "02", "10", "11", "04", "05", "06", "07", "08", "12", "13",
                       "14", "15", "16", "17", "93", "97"};
  // Steps of 3 and 5 letters give "RAA", "RAF", "RAK" and so on, with six codes for each middle
  // letter. Six full letters make 36 codes, and the limit of 40 ends the list at "RSP".
  for (char a = 'A'; a <= 'Z' && v.providers.size() < 40; a += 3) {
    for (char b = 'A'; b <= 'Z' && v.providers.size() < 40; b += 5) v.providers.push_back(std::string("R") + a + b);
  }
  v.loopbackValues = {"Y", "N"};
  v.requests = shape_.requests;
}

// Lists as a national release has them: each a choice across the whole
// code universe, where a share of the codes is among those that requests
// use most, so that most episodes meet several lists of every kind.
void TableModelBuilder::BuildNationalLists() {
  random_ = master_.Fork("national lists");
  const TableModel::Vocabulary& v = model_.vocabulary;
  auto numbered = [](const char* prefix, size_t n) {
    char name[24];
    std::snprintf(name, sizeof name, "%s_%04zu", prefix, n);
    return std::string(name);
  };
  // These lists are not bound to a chapter, so they are filed under a key that is no code letter.
  // The national conditions ask ListOfChapter for the same character.
  constexpr char kAnyChapter = '*';
  const size_t diagnosisLists = Scaled(shape_.diagnosisLists, 6);
  for (size_t n = 1; n <= diagnosisLists; ++n) {
    const std::string list = AddList(numbered("DXL", n));
    const std::string value = random_.Chance(0.5) ? "" : "1";
    for (const std::string& code : DrawCodes(v.diagnoses, static_cast<size_t>(random_.Between(20, 700)))) {
      AddListRow(list, code, value);
    }
    diagnosisLists_.all[kAnyChapter].push_back(list);
    // Both sets receive the list, because here there is no difference between a narrow span and a
    // whole chapter.
    diagnosisLists_.narrow[kAnyChapter].push_back(list);
  }
  const size_t procedureLists = Scaled(shape_.procedureLists, 4);
  for (size_t n = 1; n <= procedureLists; ++n) {
    const std::string list = AddList(numbered("PXL", n));
    const std::string value = random_.Chance(0.5) ? "" : "1";
    for (const std::string& code : DrawCodes(v.procedures, static_cast<size_t>(random_.Between(10, 400)))) {
      AddListRow(list, code, value);
    }
    procedureLists_.all[kAnyChapter].push_back(list);
    procedureLists_.narrow[kAnyChapter].push_back(list);
  }
  const size_t weightLists = Scaled(shape_.weightLists, 2);
  for (size_t n = 1; n <= weightLists; ++n) {
    const std::string list = AddList(numbered("DXW", n));
    for (const std::string& code : DrawCodes(v.diagnoses, static_cast<size_t>(random_.Between(50, 500)))) {
      AddListRow(list, code, std::to_string(random_.Between(1, 5)));
    }
    weightLists_.push_back(list);
  }
  // Nests: head procedures at level 1, laterality and site codes at level 2,
  // approaches at level 3.
  const size_t nestLists = Scaled(shape_.nestLists, 2);
  for (size_t n = 1; n <= nestLists; ++n) {
    const std::string list = AddList(numbered("PXN", n));
    for (const std::string& code : DrawCodes(v.procedures, static_cast<size_t>(random_.Between(5, 40)))) {
      AddListRow(list, code, "1");
    }
    for (const std::string& code : lateralityCodes_) AddListRow(list, code, "2");
    // The set drops repeated picks, so a nest may hold fewer qualifiers than were drawn, and it
    // puts the codes in order. It is cleared and used again for the approaches, which get another
    // level.
    std::set<std::string> qualifiers;
    const int64_t sites = random_.Between(1, 5), approaches = random_.Between(2, 6);
    for (int64_t i = 0; i < sites; ++i) qualifiers.insert(random_.Pick(siteCodes_));
    for (const std::string& code : qualifiers) AddListRow(list, code, "2");
    qualifiers.clear();
    for (int64_t i = 0; i < approaches; ++i) qualifiers.insert(random_.Pick(approachCodes_));
    for (const std::string& code : qualifiers) AddListRow(list, code, "3");
    nestLists_.push_back(list);
  }
  // Gate and small lists are the same kinds as on the other path, but they draw from this step's
  // stream, so their contents differ for the same seed.
  BuildGateLists();
  BuildSmallLists();
}

// Chooses distinct codes, with part of the draws limited to the most frequent ones. The ranked
// list must not be empty, because at least one code is requested from it.
std::vector<std::string> TableModelBuilder::DrawCodes(const std::vector<std::string>& ranked, size_t count) {
  // At small scales the universe is small: a list never takes more than half of it.
  count = std::max<size_t>(1, std::min(count, ranked.size() / 2));
  // The frequent part is the top 2 % of the ranks, or the first `count` ranks if that is more, so
  // it can hold a whole list. With 17000 codes it is 340 for a list of 100 codes and 700 for a
  // list of 700.
  const size_t head = std::max<size_t>(count, ranked.size() / 50);
  std::set<size_t> chosen;
  // Repeated ranks are ignored and drawn again. The loop can finish because the limit of half the
  // codes leaves unused ranks, and a list of one needs only a single draw.
  while (chosen.size() < count) {
    chosen.insert(static_cast<size_t>(random_.Below(random_.Chance(shape_.frequentShare) ? head : ranked.size())));
  }
  std::vector<std::string> codes;
  codes.reserve(count);
  for (size_t rank : chosen) codes.push_back(ranked[rank]);
  // The rows are put in code order, so a list does not show which of its codes are the frequent
  // ones.
  std::sort(codes.begin(), codes.end());
  return codes;
}

void TableModelBuilder::BuildNationalTriggers() {
  random_ = master_.Fork("national triggers");
  trueRule_ = DefineRule("TRUE", {{"True", "", 1, 1, 0, ""}});
  // Entry rules are shared between the rows of one mode, drawn for each row
  // independently of its trigger.
  const size_t apcEntries = Scaled(shape_.apcEntryRules, 10), nacEntries = Scaled(shape_.nacEntryRules, 4);
  // The whole pool is defined before the first row, so each rule has the same chance of being
  // picked for a row. Some of them may end up in no row at all.
  for (size_t i = 0; i < apcEntries; ++i) apcEntryRules_.push_back(DefineRule("E", NationalConditions(false)));
  for (size_t i = 0; i < nacEntries; ++i) nacEntryRules_.push_back(DefineRule("NE", NationalConditions(true)));
  BuildNationalModeTriggers("APC", Scaled(shape_.apcRows, 40), Scaled(shape_.apcKeys, 6));
  BuildNationalModeTriggers("NAC", Scaled(shape_.nacRows, 20), Scaled(shape_.nacKeys, 3));
  BuildSpareTriggerRows();
}

void TableModelBuilder::BuildNationalModeTriggers(const std::string& mode, size_t rowTarget, size_t keyCount) {
  const bool nac = mode == "NAC";
  const std::vector<std::string>& pool = nac ? nacEntryRules_ : apcEntryRules_;
  int64_t rowsLeft = static_cast<int64_t>(rowTarget);
  for (size_t k = 0; k < keyCount; ++k) {
    const std::string key = std::to_string(k + 1);
    const ServiceLineFamily& lines = random_.Pick(families_);
    // The rows of a key vary around what the rows left call for, so that the
    // table reaches its target size.
    const int64_t keysLeft = static_cast<int64_t>(keyCount - k);
    // The mean is worked out again for each key, so a large key is made up for by the later ones.
    // With 4000 rows and 80 keys the first mean is 50, and the first key gets 25 to 75 rows.
    const int64_t mean = std::max<int64_t>(1, rowsLeft / keysLeft);
    // The last key takes what is left, which brings the table to its target. Where the rows have
    // run out earlier, each key still gets one.
    int64_t keyRows = k + 1 == keyCount ? std::max<int64_t>(1, rowsLeft) : random_.Between((mean + 1) / 2, mean + mean / 2);
    rowsLeft -= keyRows;
    while (keyRows > 0) {
      // Rows come in runs of 1 to 7 that share a newly defined trigger. At about four rows a run,
      // 4000 rows need roughly 1000 trigger rules.
      const int64_t run = std::min<int64_t>(keyRows, random_.Between(1, 7));
      keyRows -= run;
      const std::string trigger = DefineRule(nac ? "NT" : "T", NationalConditions(nac));
      for (int64_t r = 0; r < run; ++r) {
        const ServiceLineFamily& lineFamily = random_.Chance(0.7) ? lines : random_.Pick(families_);
        const std::vector<std::string>* candidates = nac ? &lineFamily.nacLines : &lineFamily.apcLines;
        if (candidates->empty()) candidates = &families_.front().nacLines;
        // The rule that is true for any episode stands in for 10 % of the APC entries and 30 % of
        // the NAC entries; the others come from the finished pool.
        const std::string& entry = random_.Chance(nac ? 0.3 : 0.1) ? trueRule_ : random_.Pick(pool);
        model_.triggerRows.push_back(
            {mode, "Default", key, entry, random_.Pick(*candidates), "", trigger, Label(lineFamily)});
      }
    }
  }
}

// Consultations carry few codes (many none) and are grouped chiefly by
// specialty: a share of their rules opens with the specialty instead.
std::vector<TableModelBuilder::Condition> TableModelBuilder::NationalConditions(bool nac) {
  std::vector<Condition> conditions;
  if (nac && random_.Chance(0.4)) {
    const std::string& list =
        random_.Chance(0.5) ? broadSpecialtyList_ : specialtyListOf_.at(random_.Pick(families_).prefix);
    conditions.push_back({"DataItemInList", "TRETSPEF", 1, 1, 0, list});
  } else {
    conditions.push_back(NationalFirstCondition());
  }
  // Together with the opening condition this makes rules of 2 to 4 conditions. The further
  // conditions are drawn the same way for both modes.
  const int64_t further = random_.Between(1, 3);
  for (int64_t i = 0; i < further; ++i) conditions.push_back(NationalFurtherCondition());
  return conditions;
}

// The mix of first conditions of a national release's rules.
TableModelBuilder::Condition TableModelBuilder::NationalFirstCondition() {
  // The weights add up to 100 and can be read as percentages, in the order of the cases below.
  static const std::vector<double> kKinds = {45, 20, 13, 6, 5, 4, 2, 5};
  switch (random_.Weighted(kKinds)) {
    case 0: {
      const std::string& list = ListOfChapter(diagnosisLists_.all, '*');
      // Splits the 45 % of diagnosis rules into 27 % that look at the first diagnosis only and 18
      // % that accept a match at any of the 20 positions.
      return random_.Chance(0.6) ? Condition{"DataItemInList", "Diagnosis", 1, 1, 0, list}
                                 : Condition{"DataItemInList", "Diagnosis", 1, 20, 0, list};
    }
    case 1: return {"DGVPInList", "Procedure", 1, 24, 0, ListOfChapter(procedureLists_.all, '*')};
    case 2: return {"DataItemInList", "Procedure", 1, 24, 0, ListOfChapter(procedureLists_.all, '*')};
    case 3:
      return {random_.Chance(0.5) ? "SumListValues" : "SumDistinctValues", "Diagnosis", 1, 20,
              static_cast<int32_t>(random_.Between(2, 7)), random_.Pick(weightLists_)};
    case 4:
      return random_.Chance(0.5)
                 ? Condition{"NestedDataItemInList", "Procedure", 1, 24, 2, random_.Pick(nestLists_)}
                 : Condition{"NestedDGVPInList", "Procedure", 1, 24, static_cast<int32_t>(random_.Between(1, 2)),
                             random_.Pick(nestLists_)};
    case 5: return {"AllDataItemInList", "Procedure", 1, 24, 0, ListOfChapter(procedureLists_.all, '*')};
    case 6:
      return {random_.Chance(0.5) ? "RelDataItemInList" : "NextDataItemInList", "Procedure", 1, 24, 0,
              random_.Pick(gateLists_)};
    // In 5 % of the draws the rule opens with a condition that holds for any episode, so only the
    // further conditions decide.
    default: return {"True", "", 1, 1, 0, ""};
  }
}

// What narrows a rule after its first condition: a treatment specialty, an
// age band, or another diagnosis or procedure list.
TableModelBuilder::Condition TableModelBuilder::NationalFurtherCondition() {
  // These also add up to 100. Inside the first 35 %, the broad specialty list takes 21 and the
  // lists of single families 14, so many rules narrow only slightly.
  static const std::vector<double> kKinds = {35, 35, 15, 15};
  switch (random_.Weighted(kKinds)) {
    case 0: {
      const std::string& list =
          random_.Chance(0.6) ? broadSpecialtyList_ : specialtyListOf_.at(random_.Pick(families_).prefix);
      return {"DataItemInList", "TRETSPEF", 1, 1, 0, list};
    }
    case 1: return {"DataItemInList", "Age", 1, 1, 0, random_.Pick(ageLists_)};
    case 2: return {"DataItemInList", "Diagnosis", 1, 20, 0, ListOfChapter(diagnosisLists_.all, '*')};
    default: return {"DataItemInList", "Procedure", 1, 24, 0, ListOfChapter(procedureLists_.all, '*')};
  }
}

}  // namespace krv::synth
