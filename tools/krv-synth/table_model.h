#ifndef KRV_TOOLS_KRV_SYNTH_TABLE_MODEL_H_
#define KRV_TOOLS_KRV_SYNTH_TABLE_MODEL_H_

#include <cstddef>
#include <string>
#include <vector>

namespace krv::synth {

// A synthetic table set as rows of text, and the vocabulary that requests are
// drawn from. Built by TableModelBuilder; the same seed and scale always give
// the same model. Rendered into the six CSV texts that the plug-in loads.
struct TableModel {
  struct ValidationList {
    std::string name;
    std::vector<std::string> codes;
  };
  struct ListRow {
    std::string code;
    std::string value;  // the value cell as written; may be empty
  };
  struct NamedList {
    std::string name;
    std::vector<ListRow> rows;
  };
  // One row of "RuleDefs.csv": the seven cells as written.
  struct RuleRow {
    std::string rule, type, item, first, last, threshold, list;
  };
  // One row of "TriggerAndRulesToHrg.csv": the eight cells as written.
  struct TriggerRow {
    std::string mode, variant, key, entryRule, serviceLine, unused, triggerRule, label;
  };
  struct CodePair {
    std::string from, to;
  };

  // How requests are drawn beside their codes: episodes per spell, how many
  // diagnoses and procedures an episode has, and how often its first
  // diagnosis is a code that the validation lists do not hold. The defaults
  // are the standard workload's.
  struct RequestShape {
    std::vector<double> episodeCounts = {55, 20, 10, 6, 4, 2.5, 1.5, 1};  // weights of 1 to 8 episodes
    double moreDiagnoses = 0.75;   // chance of one more diagnosis, up to 20
    double anyProcedure = 0.60;    // chance that an episode has procedures
    double moreProcedures = 0.45;  // chance of one more main procedure, up to 12
    double invalidFirstDiagnosis = 0;
  };

  // What requests are drawn from: the codes the validation lists allow, in
  // the order of their frequency rank (most frequent first), and the
  // qualifier codes that may follow a procedure.
  struct Vocabulary {
    std::vector<std::string> diagnoses;
    std::vector<std::string> procedures;  // main procedures: no approach or site codes
    std::vector<std::string> approaches;
    std::vector<std::string> sites;
    std::vector<std::string> lateralities;
    std::vector<std::string> ages;  // "0" .. "120"
    std::vector<std::string> sexes;
    std::vector<std::string> patientClasses;
    std::vector<std::string> admissionMethods;
    std::vector<std::string> mainSpecialties;
    std::vector<std::string> treatmentSpecialties;
    std::vector<std::string> attendances;
    std::vector<std::string> referralSources;
    std::vector<std::string> providers;
    std::vector<std::string> loopbackValues;
    RequestShape requests;
  };

  std::vector<ValidationList> validationLists;
  std::vector<NamedList> lists;
  std::vector<RuleRow> ruleRows;
  std::vector<TriggerRow> triggerRows;
  std::vector<CodePair> npoc;
  std::vector<CodePair> outputCodes;
  Vocabulary vocabulary;

  // The plain texts of the six files, with LF line ends.
  std::string ValidationListsCsv() const;
  std::string ListsCsv() const;
  std::string RuleDefsCsv() const;
  std::string TriggerCsv() const;
  std::string NpocCsv() const;
  std::string OutputCodeCsv() const;

  // Counts for the report printed after generation.
  size_t ValidationCodeCount(const std::string& list) const;
  size_t ListRowCount() const;
  size_t RuleCount() const;
  size_t TriggerRowCount(const std::string& mode) const;
  size_t TriggerKeyCount(const std::string& mode) const;
  size_t ServiceLineCount() const;  // distinct service lines of the trigger rows
};

}  // namespace krv::synth

#endif  // KRV_TOOLS_KRV_SYNTH_TABLE_MODEL_H_
