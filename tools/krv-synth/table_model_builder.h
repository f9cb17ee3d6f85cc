#ifndef KRV_TOOLS_KRV_SYNTH_TABLE_MODEL_BUILDER_H_
#define KRV_TOOLS_KRV_SYNTH_TABLE_MODEL_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "random.h"
#include "table_model.h"

namespace krv::synth {

// The shape of a table set's rules, beside its size: how many group keys and
// trigger rows, how large the range lists, which condition kinds the rules
// use and how many conditions they have. Standard() is the benchmark's
// default set; Broad() has the same kind of sizes with other shapes (smaller
// and more numerous lists, twice the group keys, longer entry rules, many
// more conditions over positions 2 to 20 and of the nested and sum kinds).
struct RuleShape {
  double apcKeys = 80, nacKeys = 15, apcRows = 4000, nacRows = 600;
  double diagnosisListRows = 95000, procedureListRows = 27000;
  std::vector<double> diagnosisSpans = {0.15, 0.35, 0.50};  // a few categories, a range, a chapter
  std::vector<double> procedureSpans = {0.30, 0.40, 0.30};
  double weightLists = 15, nestLists = 15;
  // Diagnosis triggers: the share that reads position 1 only, and up to
  // which share the rest read positions 1 to 20 with a distinct sum (the
  // others: a sum over 2 to 20 and an age).
  double diagnosisFirstOnly = 0.80, diagnosisWithDistinctSum = 0.90;
  // The weights of the sixteen refinements (see Refinement), and of rules
  // of 1 to 5 of them.
  std::vector<double> refinements = {18, 8, 10, 8, 14, 6, 5, 6, 5, 4, 4, 3, 3, 4, 2, 0.4};
  std::vector<double> entryConditions = {0.15, 0.35, 0.30, 0.15, 0.05};

  // The national release's way of building (National()): lists drawn across
  // the whole code universe rather than as ranges, with a share of the
  // codes that requests use most; every rule opening with a condition from
  // one mix of kinds followed by 1 to 3 narrowing ones; each group key a
  // sequence of runs of rows that share a trigger rule, each row with an
  // entry rule and a service line of its own. Of the fields above it reads
  // the key and row counts and the weight and nest list counts.
  bool national = false;
  double diagnosisLists = 250, procedureLists = 150;
  double frequentShare = 0.15;  // of a list's codes, drawn from the most frequent ones
  double apcEntryRules = 1350, nacEntryRules = 200;
  TableModel::RequestShape requests;

  static RuleShape Standard() { return RuleShape(); }
  static RuleShape Broad();
  static RuleShape National();
};

// Builds a synthetic table set of realistic size and shape from a seed. At
// scale 1: about 17,000 diagnosis and 11,000 procedure codes; about 500 named
// lists with 150,000 rows; about 3,000 rules with 8,000 condition rows using
// all ten condition kinds; about 4,000 "APC" trigger rows over 80 group keys
// and 600 "NAC" rows; about 200 service lines with NPoC and output codes.
// Smaller scales shrink every count (never below a working minimum), so that
// a smoke run stays quick. Everything referenced exists: the set always loads.
class TableModelBuilder {
 public:
  TableModelBuilder(uint64_t seed, double scale, RuleShape shape = RuleShape::Standard());

  TableModel Build();

 private:
  // A category of codes: the three-character stem and its codes.
  struct Category {
    std::string stem;
    std::vector<std::string> codes;
  };
  // The categories of one chapter letter, in order.
  using Chapters = std::map<char, std::vector<Category>>;

  struct ServiceLineFamily {
    std::string prefix;
    std::string name;
    std::string specialty;  // treatment specialty that it belongs to
    char procedureChapter;  // the procedure chapter its operations come from
    char diagnosisChapter;  // the diagnosis chapter its conditions come from
    std::vector<std::string> apcLines;
    std::vector<std::string> nacLines;
  };

  // One condition as the rule file states it, before carry-over is applied.
  struct Condition {
    std::string type, item;
    int32_t first = 1, last = 1, threshold = 0;
    std::string list;  // empty for "True"
  };

  // Range lists by chapter: all of them, and those narrower than a whole
  // chapter, which triggers use so that an episode gets a few service
  // lines rather than one from every key of its chapter.
  using ListsByChapter = std::map<char, std::vector<std::string>>;
  struct RangeLists {
    ListsByChapter all, narrow;
  };

  enum class KeyFamily { kProcedure, kDiagnosis, kSpecialty, kPopulation, kLoopback, kCatchAll };

  size_t Scaled(double count, size_t minimum) const;

  void BuildDiagnosisCodes();
  void BuildProcedureCodes();
  void BuildValidationLists();
  void BuildServiceLines();
  void BuildRankings();
  void BuildRuleLists();
  void BuildRangeLists(const Chapters& chapters, const std::string& prefix, size_t rowBudget,
                       const std::vector<double>& spanWeights, RangeLists* byChapter);
  void BuildWeightLists();
  void BuildNestLists();
  void BuildGateLists();
  void BuildSmallLists();
  void BuildTriggers();
  // One key per element of `families`, of that kind; about `rowTarget` rows.
  void BuildModeTriggers(const std::string& mode, size_t rowTarget, const std::vector<KeyFamily>& families);
  // The trigger rows that the modes never select.
  void BuildSpareTriggerRows();
  void BuildUnusedRules();
  void BuildVocabulary();

  // The national shape's lists and trigger rows.
  void BuildNationalLists();
  // `count` distinct codes of `ranked` (most frequent first): a share from
  // its head, the rest uniformly from all of it; in code order.
  std::vector<std::string> DrawCodes(const std::vector<std::string>& ranked, size_t count);
  void BuildNationalTriggers();
  void BuildNationalModeTriggers(const std::string& mode, size_t rowTarget, size_t keyCount);
  std::vector<Condition> NationalConditions(bool nac);
  Condition NationalFirstCondition();
  Condition NationalFurtherCondition();

  // Adds an empty list and returns its name, made unique with a suffix.
  std::string AddList(const std::string& name);
  void AddListRow(const std::string& list, const std::string& code, const std::string& value);

  // Conditions for the parts of a trigger row.
  std::vector<Condition> TriggerConditions(KeyFamily family, const ServiceLineFamily& line, bool nac);
  std::vector<Condition> EntryConditions(bool nac);
  Condition Refinement(bool nac);
  const std::string& ListOfChapter(const ListsByChapter& byChapter, char chapter);

  // Defines a rule from its conditions and returns its name.
  std::string DefineRule(const std::string& tag, const std::vector<Condition>& conditions);
  void WriteRuleRow(const std::string& rule, const Condition& condition);

  std::string Label(const ServiceLineFamily& family);

  const Random master_;
  Random random_;  // the stream of the step being built, forked from master_
  double scale_;
  RuleShape shape_;
  TableModel model_;

  Chapters diagnosisChapters_;
  Chapters procedureChapters_;
  std::vector<std::string> approachCodes_, siteCodes_, lateralityCodes_, methodCodes_;
  std::vector<std::string> mainSpecialties_, treatmentSpecialties_;
  std::vector<ServiceLineFamily> families_;

  std::map<std::string, size_t> listIndex_;
  RangeLists diagnosisLists_, procedureLists_;
  std::vector<std::string> weightLists_, nestLists_, gateLists_, ageLists_, serviceLineLists_;
  std::vector<std::string> admissionLists_, patientClassLists_, sexLists_, attendanceLists_, referralLists_;
  std::map<std::string, std::string> specialtyListOf_;  // family prefix -> TS list
  std::vector<std::string> mainSpecialtyLists_;
  std::string broadSpecialtyList_, dnaList_, attendedList_, loopbackList_;

  size_t ruleCount_ = 0;
  std::string trueRule_;
  std::vector<std::string> apcEntryRules_, nacEntryRules_;
  // Carry-over state of the rule file as the loader will see it.
  std::string lastFirst_, lastLast_, lastList_;
};

}  // namespace krv::synth

#endif  // KRV_TOOLS_KRV_SYNTH_TABLE_MODEL_BUILDER_H_
