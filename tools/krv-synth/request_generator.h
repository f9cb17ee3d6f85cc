#ifndef KRV_TOOLS_KRV_SYNTH_REQUEST_GENERATOR_H_
#define KRV_TOOLS_KRV_SYNTH_REQUEST_GENERATOR_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "json_text.h"
#include "random.h"
#include "table_model.h"
#include "zipf_sampler.h"

namespace krv::synth {

// Draws grouping requests from a table model's vocabulary, with the skew of
// real activity: codes, specialties and providers follow Zipf-like
// frequencies. "APC" requests are spells of 1 to 8 episodes (how many, and
// how many codes an episode has, the vocabulary's RequestShape says) with up to 20 diagnoses and 24 procedures, approach and site codes written
// after procedures, and now and then a gate, a "ProcedureOld" list or a
// missing "Loopback1". About one episode in ten has a validation problem
// (an unknown or blank code, a missing item), and about three requests in a
// thousand are odd on purpose (duplicate members, wrong shapes, an escaped
// NUL, broken JSON) so that every reading rule is part of the workload.
// "NAC" requests are single consultations.
//
// The vocabulary must outlive the generator. The same vocabulary, mode and
// seed give the same requests.
class RequestGenerator {
 public:
  enum class Mode { kApc, kNac };

  RequestGenerator(const TableModel::Vocabulary& vocabulary, Mode mode, uint64_t seed);

  // The next request: one JSON text, without a line feed. Valid until the
  // next call.
  const std::string& Next();

 private:
  // Deliberate oddities; kNone for the ordinary request.
  enum class Twist {
    kNone,
    kUnknownGroup,
    kDuplicateGroup,
    kNulNamedGroup,
    kNoGroup,
    kDuplicateSpell,
    kSpellNotObject,
    kExtraEpisodesArray,
    kEpisodesNotArray,
    kEpisodeNotObject,
    kNumericItem,
    kEscapedNul,
    kMixedArray,
    kNonAsciiId,
    kSpellItems,
    kTruncated,
    kTrailingText,
    kCount
  };

  // What the episodes of one spell share.
  struct Patient {
    std::string age, sex, patientClass, admissionMethod;
    std::string primaryDiagnosis;
  };

  void WriteSpell(Twist twist);
  void WriteApcEpisode(const std::string& spellId, bool spellIdMissing, const Patient& patient, size_t number,
                       Twist twist);
  void WriteNacEpisode(const std::string& spellId, size_t number, Twist twist);
  Patient DrawPatient();
  std::string DrawAge();
  std::string DrawSex();
  std::vector<std::string> DrawDiagnoses(size_t count, const std::string& primary);
  // Main procedures, each followed now and then by qualifier codes; the
  // positions of the main procedures go to `mains`.
  std::vector<std::string> DrawProcedures(size_t mains, std::vector<size_t>* positions);
  void WriteCodes(const std::string& name, const std::vector<std::string>& codes, Twist twist);

  template <typename T>
  const T& Zipf(const std::vector<T>& items, const ZipfSampler& sampler) {
    return items[sampler.Draw(random_)];
  }

  const TableModel::Vocabulary& vocabulary_;
  const Mode mode_;
  Random random_;
  JsonText json_;
  std::string text_;
  uint64_t sequence_ = 0;

  ZipfSampler primaryDiagnoses_, secondaryDiagnoses_, procedures_;
  std::vector<size_t> secondaryOrder_;
  ZipfSampler mainSpecialties_, treatmentSpecialties_, providers_, admissions_, referrals_;
};

}  // namespace krv::synth

#endif  // KRV_TOOLS_KRV_SYNTH_REQUEST_GENERATOR_H_
