/*
 * Produces a seeded stream of grouping requests as JSON texts, mostly plausible, with a small
 * share deliberately invalid or malformed. Next chooses at most one oddity (a Twist) per request
 * and writes the outer object; WriteSpell adds the spell and hands each episode to the writer of
 * the mode, which draws its values, may spoil one of them, and then writes the members. All draws
 * come from the single stream random_, so their number and order are part of the output: adding,
 * dropping or moving one changes the requests that follow for the same seed.
 */
#include "request_generator.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace krv::synth {

namespace {

// Applied once per request: about 30 odd ones in 10000.
constexpr double kOddRequestShare = 0.003;
// Applied once per episode, so longer spells are hit more often: with three episodes, 1 - 0.91^3,
// about 25 %, have at least one.
constexpr double kInvalidEpisodeShare = 0.09;
constexpr size_t kMaxDiagnoses = 20;
constexpr size_t kMaxProcedures = 24;

// Pads to nine digits, so ('S', 42) gives S000000042; larger numbers simply grow longer. The
// buffer holds the prefix, the 20 digits of the largest 64-bit number and the NUL.
std::string Numbered(char prefix, uint64_t number) {
  char text[24];
  std::snprintf(text, sizeof text, "%c%09llu", prefix, static_cast<unsigned long long>(number));
  return text;
}

std::string EpisodeId(size_t number) {
  char text[24];
  std::snprintf(text, sizeof text, "E%zu", number);
  return text;
}

// The kinds of validation problem, with their weights.
enum class Problem {
  kBadDiagnosis,
  kBadProcedure,
  kBlankSex,
  kBadAge,
  kBadTreatmentSpecialty,
  kMissingCoded,  // ADMIMETH in "APC", ATTENDED in "NAC"
  kMissingProvider,
  kBlankPrimary,
  kNoDiagnosis,
  kBadClass,  // CLASSPAT in "APC", REFSOURC in "NAC"
  kBadMainSpecialty,
};
// Indexed by the values of Problem, so both must keep the same order and length. The weights add
// up to 100 and read as percentages: kBadDiagnosis hits 25 % of the 9 % of invalid episodes, or
// 2.25 % of all.
const std::vector<double> kProblemWeights = {25, 15, 8, 10, 10, 6, 6, 6, 4, 5, 5};

}  // namespace

// The fork's name depends on the mode, so the two workloads of one seed have separate streams.
// Each sampler is sized by the list it draws from, which keeps its indexes within that list.
RequestGenerator::RequestGenerator(const TableModel::Vocabulary& vocabulary, Mode mode, uint64_t seed)
    : vocabulary_(vocabulary),
      mode_(mode),
      random_(Random(seed).Fork(mode == Mode::kApc ? "APC requests" : "NAC requests")),
      primaryDiagnoses_(vocabulary.diagnoses.size(), 4),
      secondaryDiagnoses_(vocabulary.diagnoses.size(), 2),
      procedures_(vocabulary.procedures.size(), 3),
      mainSpecialties_(vocabulary.mainSpecialties.size(), 2),
      treatmentSpecialties_(vocabulary.treatmentSpecialties.size(), 2),
      providers_(vocabulary.providers.size(), 1.5),
      admissions_(vocabulary.admissionMethods.size(), 0.6),
      referrals_(vocabulary.referralSources.size(), 0.8) {
  // Secondary diagnoses (chronic conditions) have a frequency order of their
  // own, unrelated to that of the primary diagnoses.
  secondaryOrder_.resize(vocabulary.diagnoses.size());
  // Starts from the identity and shuffles it, so each diagnosis keeps exactly one rank. If entry 0
  // ends up as 17, the draw 0 in DrawDiagnoses means diagnoses[17]. The shuffle takes the first
  // draws of the stream, before any request.
  for (size_t i = 0; i < secondaryOrder_.size(); ++i) secondaryOrder_[i] = i;
  random_.Shuffle(secondaryOrder_);
}

// The returned reference is to text_, which the next call replaces. The sequence number advances
// once per call and becomes the number in the spell's identifier.
const std::string& RequestGenerator::Next() {
  ++sequence_;
  Twist twist = Twist::kNone;
  if (random_.Chance(kOddRequestShare)) {
    // Adding 1 skips the value 0, and the bound kCount - 1 keeps the result below kCount, so every
    // other twist is equally likely.
    twist = static_cast<Twist>(1 + random_.Below(static_cast<uint64_t>(Twist::kCount) - 1));
  }
  const std::string group = mode_ == Mode::kApc ? "APC" : "NAC";
  json_.Clear();
  json_.BeginObject();
  // The explicit length 6 keeps the NUL in the name; built from the literal alone, the view would
  // end at "Group". The real Group member still follows.
  if (twist == Twist::kNulNamedGroup) json_.Member(std::string_view("Group\0", 6), "NAC");
  if (twist == Twist::kUnknownGroup) {
    json_.Member("Group", mode_ == Mode::kApc ? "apc" : "nac");
  } else if (twist != Twist::kNoGroup) {
    json_.Member("Group", group);
  }
  // Follows the correct member and names the other mode, so the answer shows which of the two
  // duplicates the reader uses.
  if (twist == Twist::kDuplicateGroup) json_.Member("Group", mode_ == Mode::kApc ? "NAC" : "APC");
  if (random_.Chance(0.05)) {
    json_.Key("MaxErrors");
    // The same limit appears as a string or as a number, half of the time each.
    if (random_.Chance(0.5)) {
      json_.String("50");
    } else {
      json_.Number(50);
    }
  }
  json_.Key("Spell");
  if (twist == Twist::kSpellNotObject) {
    json_.Null();
  } else {
    WriteSpell(twist);
  }
  if (twist == Twist::kDuplicateSpell) {
    json_.Key("Spell");
    json_.BeginObject();
    json_.Member("Id", "IGNORED");
    json_.EndObject();
  }
  if (random_.Chance(0.15)) {
    json_.Member("ExtraEpisodeItems", mode_ == Mode::kApc ? std::vector<std::string>{"DGVP"}
                                                          : std::vector<std::string>{"DGVP", "ServiceLine"});
  }
  if (random_.Chance(0.03)) json_.Member("ExtraSpellItems", std::vector<std::string>{"Loopback2", "Unknown"});
  json_.EndObject();

  // Damage to the text itself is done on a copy of the finished JSON, because the writer throws on
  // calls out of place and could not produce it. A text of 801 bytes is cut to 400.
  text_ = json_.text();
  if (twist == Twist::kTruncated) text_.resize(text_.size() / 2);
  if (twist == Twist::kTrailingText) text_.append(" x");
  return text_;
}

void RequestGenerator::WriteSpell(Twist twist) {
  const bool apc = mode_ == Mode::kApc;
  // Stays the plain identifier for the episodes' "SpellId", even where the spell's own "Id" gets
  // the non-ASCII suffix below.
  const std::string spellId = Numbered(apc ? 'S' : 'C', sequence_);
  // A few spells carry no identifier, and their episodes no "SpellId".
  const bool spellIdMissing = apc && random_.Chance(0.005);
  json_.BeginObject();
  json_.Member("Id", twist == Twist::kNonAsciiId ? spellId + "-\xC3\xA9" : (spellIdMissing ? "" : spellId));
  if (twist == Twist::kSpellItems) {
    json_.Member("Note", "transferred");
    json_.Member("Codes", std::vector<std::string>{"A", "B"});
  }
  json_.Key("Episodes");
  if (twist == Twist::kEpisodesNotArray) {
    json_.BeginObject();
    // Closes the object standing in for the array and then the spell, since the early return skips
    // the closing calls at the end.
    json_.EndObject();
    json_.EndObject();
    return;
  }
  size_t episodes = 1;
  if (apc) {
    // Index 0 of the weights stands for one episode, hence the + 1; a spell in this mode has at
    // least one.
    episodes = random_.Weighted(vocabulary_.requests.episodeCounts) + 1;
  } else if (random_.Chance(0.001)) {
    episodes = 0;  // the mode reports an internal error for a consultation without episodes
  } else if (random_.Chance(0.01)) {
    episodes = 2;  // only the first is grouped
  }
  json_.BeginArray();
  // Drawn in both modes, although only the APC episodes read it. Making it conditional would shift
  // the stream and change every NAC workload.
  const Patient patient = DrawPatient();
  for (size_t number = 1; number <= episodes; ++number) {
    // Only the last episode is replaced, by its bare identifier as a string, so any earlier ones
    // stay well formed.
    if (twist == Twist::kEpisodeNotObject && number == episodes) {
      json_.String(EpisodeId(number));
    } else if (apc) {
      WriteApcEpisode(spellId, spellIdMissing, patient, number, twist);
    } else {
      WriteNacEpisode(spellId, number, twist);
    }
  }
  json_.EndArray();
  // A second array under a similar name; its episode continues the numbering and gets no twist of
  // its own.
  if (twist == Twist::kExtraEpisodesArray) {
    json_.Key("Episodes2");
    json_.BeginArray();
    if (apc) {
      WriteApcEpisode(spellId, spellIdMissing, patient, episodes + 1, Twist::kNone);
    } else {
      WriteNacEpisode(spellId, episodes + 1, Twist::kNone);
    }
    json_.EndArray();
  }
  json_.EndObject();
}

// Holds what the episodes of one spell have in common. WriteApcEpisode works on copies, so a
// problem put into one episode does not spread to the next.
RequestGenerator::Patient RequestGenerator::DrawPatient() {
  Patient patient;
  patient.age = DrawAge();
  patient.sex = DrawSex();
  // The weights are matched to patientClasses by position, so that list needs at least seven
  // entries; they add up to 100.
  static const std::vector<double> kClasses = {70, 25, 2, 1, 1, 0.5, 0.5};
  patient.patientClass = vocabulary_.patientClasses[random_.Weighted(kClasses)];
  patient.admissionMethod = Zipf(vocabulary_.admissionMethods, admissions_);
  patient.primaryDiagnosis = Zipf(vocabulary_.diagnoses, primaryDiagnoses_);
  return patient;
}

std::string RequestGenerator::DrawAge() {
  // One draw selects the age band and a second the age within it: 3 % are 0, 12 % are 1 to 17, 45
  // % are 18 to 64, 39.5 % are 65 to 95 and 0.5 % are 96 to 120. A draw of 0.30, for example,
  // falls in the 18 to 64 band.
  const double r = random_.Unit();
  int64_t age = 0;
  if (r < 0.03) {
    age = 0;
  } else if (r < 0.15) {
    age = random_.Between(1, 17);
  } else if (r < 0.60) {
    age = random_.Between(18, 64);
  } else if (r < 0.995) {
    age = random_.Between(65, 95);
  } else {
    age = random_.Between(96, 120);
  }
  return std::to_string(age);
}

std::string RequestGenerator::DrawSex() {
  static const std::vector<double> kSexes = {49, 49, 1, 1};
  return vocabulary_.sexes[random_.Weighted(kSexes)];
}

// The primary comes first and is returned even for a count of 0. Repeated codes are drawn again,
// so the loop ends only if the vocabulary has at least `count` different diagnoses.
std::vector<std::string> RequestGenerator::DrawDiagnoses(size_t count, const std::string& primary) {
  std::vector<std::string> codes = {primary};
  while (codes.size() < count) {
    const std::string& code = vocabulary_.diagnoses[secondaryOrder_[secondaryDiagnoses_.Draw(random_)]];
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  return codes;
}

// Each main procedure may be followed by a laterality, an approach and a site, in that order.
// `positions` receives the zero-based index of each main one: main, laterality, main gives 0 and
// 2. The cap is tested before each addition, because 16 mains with all their qualifiers would make
// 64 codes.
std::vector<std::string> RequestGenerator::DrawProcedures(size_t mains, std::vector<size_t>* positions) {
  std::vector<std::string> codes;
  for (size_t i = 0; i < mains && codes.size() < kMaxProcedures; ++i) {
    positions->push_back(codes.size());
    codes.push_back(Zipf(vocabulary_.procedures, procedures_));
    if (codes.size() < kMaxProcedures && random_.Chance(0.2)) codes.push_back(random_.Pick(vocabulary_.lateralities));
    if (codes.size() < kMaxProcedures && random_.Chance(0.12)) codes.push_back(random_.Pick(vocabulary_.approaches));
    if (codes.size() < kMaxProcedures && random_.Chance(0.06)) codes.push_back(random_.Pick(vocabulary_.sites));
  }
  return codes;
}

void RequestGenerator::WriteCodes(const std::string& name, const std::vector<std::string>& codes, Twist twist) {
  json_.Key(name);
  json_.BeginArray();
  for (size_t i = 0; i < codes.size(); ++i) {
    // Both array twists act on the first code only, and have no effect on an empty list.
    if (i == 0 && twist == Twist::kEscapedNul) {
      // The NUL is built as a one-character string because appending the literal "\0X" would stop
      // at once and add nothing.
      json_.String(codes[i] + std::string(1, '\0') + "X");  // read as the text before the NUL
      continue;
    }
    json_.String(codes[i]);
    if (i == 0 && twist == Twist::kMixedArray) {
      json_.Number(5);
      json_.Null();
    }
  }
  json_.EndArray();
}

// Works in three steps: draw a complete valid episode, perhaps spoil it in one way, then write it.
// Drawing everything first means that a problem replaces a value without disturbing the draws
// already made.
void RequestGenerator::WriteApcEpisode(const std::string& spellId, bool spellIdMissing, const Patient& patient,
                                       size_t number, Twist twist) {
  std::string mainSpecialty = Zipf(vocabulary_.mainSpecialties, mainSpecialties_);
  std::string treatmentSpecialty =
      random_.Chance(0.4) ? Zipf(vocabulary_.treatmentSpecialties, treatmentSpecialties_) : mainSpecialty;
  std::string age = patient.age, sex = patient.sex, patientClass = patient.patientClass;
  std::string admissionMethod = patient.admissionMethod;
  std::string provider = Zipf(vocabulary_.providers, providers_);

  // Each further code needs another success: with a chance of 0.5, half of the episodes have one
  // code, a quarter two, an eighth three, up to the cap.
  size_t diagnosisCount = 1;
  const TableModel::RequestShape& shape = vocabulary_.requests;
  while (diagnosisCount < kMaxDiagnoses && random_.Chance(shape.moreDiagnoses)) ++diagnosisCount;
  // The first episode takes the patient's diagnosis without a draw; later ones keep it in 40 % of
  // cases and otherwise draw afresh.
  const std::string primary =
      number == 1 || random_.Chance(0.4) ? patient.primaryDiagnosis : Zipf(vocabulary_.diagnoses, primaryDiagnoses_);
  std::vector<std::string> diagnoses = DrawDiagnoses(diagnosisCount, primary);
  // Drawn only where the shape asks for it, so that the other workloads keep
  // their streams.
  if (shape.invalidFirstDiagnosis > 0 && random_.Chance(shape.invalidFirstDiagnosis)) diagnoses[0] += "9";

  size_t mains = 0;
  if (random_.Chance(shape.anyProcedure)) {
    mains = 1;
    // One in a hundred episodes with procedures gets a long list of 10 to 16 mains; the others
    // grow one by one up to 12.
    if (random_.Chance(0.01)) {
      mains = static_cast<size_t>(random_.Between(10, 16));
    } else {
      while (mains < 12 && random_.Chance(shape.moreProcedures)) ++mains;
    }
  }
  std::vector<size_t> mainPositions;
  std::vector<std::string> procedures = DrawProcedures(mains, &mainPositions);

  // These flags leave the whole member out, which is a different case from writing it with an
  // empty text.
  bool hasDiagnosis = true, hasProvider = true, hasAdmission = true;
  if (random_.Chance(kInvalidEpisodeShare)) {
    switch (static_cast<Problem>(random_.Weighted(kProblemWeights))) {
      case Problem::kBadDiagnosis:
        diagnoses[random_.Below(diagnoses.size())] += "9";
        break;
      case Problem::kBadProcedure:
        // An episode without procedures gets one so that there is something to spoil. It is not in
        // mainPositions, so it cannot bring a gate.
        if (procedures.empty()) procedures.push_back(Zipf(vocabulary_.procedures, procedures_));
        // Changes the first letter to lower case, 'W' to 'w'; this holds only for codes that begin
        // with an upper-case letter.
        procedures[0][0] = static_cast<char>(procedures[0][0] - 'A' + 'a');
        break;
      case Problem::kBlankSex: sex.clear(); break;
      case Problem::kBadAge: age = std::string(random_.Chance(0.5) ? "130" : "-1"); break;
      case Problem::kBadTreatmentSpecialty: treatmentSpecialty = std::string("000"); break;
      case Problem::kMissingCoded: hasAdmission = false; break;
      case Problem::kMissingProvider: hasProvider = false; break;
      // Keeps the array with an empty first entry, whereas kNoDiagnosis below drops the array.
      case Problem::kBlankPrimary: diagnoses[0].clear(); break;
      case Problem::kNoDiagnosis: hasDiagnosis = false; break;
      case Problem::kBadClass: patientClass = std::string("7"); break;
      case Problem::kBadMainSpecialty: mainSpecialty = std::string("999"); break;
    }
  }

  json_.BeginObject();
  json_.Member("Id", EpisodeId(number));
  if (!spellIdMissing) json_.Member("SpellId", spellId);
  if (hasProvider) json_.Member("PROCODET", provider);
  // Writes the age as a JSON number instead of a string. An age spoiled to "-1" becomes 1 here,
  // while "130" stays 130.
  if (twist == Twist::kNumericItem && number == 1) {
    json_.Key("Age");
    json_.Number(std::stoll(age.empty() || age == "-1" ? "1" : age));
  } else {
    json_.Member("Age", age);
  }
  json_.Member("SEX", sex);
  json_.Member("CLASSPAT", patientClass);
  if (hasAdmission) json_.Member("ADMIMETH", admissionMethod);
  json_.Member("MAINSPEF", mainSpecialty);
  json_.Member("TRETSPEF", treatmentSpecialty);
  // Array twists go to the first episode only, so the rest of the spell stays regular.
  if (hasDiagnosis) WriteCodes("Diagnosis", diagnoses, number == 1 ? twist : Twist::kNone);
  if (!procedures.empty()) json_.Member("Procedure", procedures);
  // The chance is drawn only when there are procedures; swapping the two conditions would shift
  // the stream.
  if (!procedures.empty() && random_.Chance(0.03)) {
    json_.Member("ProcedureOld", std::vector<std::string>{Zipf(vocabulary_.procedures, procedures_)});
  }
  if (!mainPositions.empty() && random_.Chance(0.06)) {
    // A gate: the position of one main procedure, whose qualifiers the
    // gated conditions read; rarely a position that is no number.
    json_.Member("GateTriggerField", random_.Chance(0.02) ? "Diagnosis" : "Procedure");
    // The position is the zero-based index into the Procedure array written above, as a string.
    json_.Member("GateTriggerPos",
                 random_.Chance(0.03) ? "x" : std::to_string(random_.Pick(mainPositions)));
  }
  if (random_.Chance(0.95)) json_.Member("Loopback1", random_.Pick(vocabulary_.loopbackValues));
  json_.EndObject();
}

// Draws age and sex for itself instead of taking a patient, so two episodes of one consultation
// need not agree. Otherwise it follows the same three steps as WriteApcEpisode.
void RequestGenerator::WriteNacEpisode(const std::string& spellId, size_t number, Twist twist) {
  std::string mainSpecialty = Zipf(vocabulary_.mainSpecialties, mainSpecialties_);
  std::string treatmentSpecialty =
      random_.Chance(0.3) ? Zipf(vocabulary_.treatmentSpecialties, treatmentSpecialties_) : mainSpecialty;
  std::string age = DrawAge(), sex = DrawSex();
  static const std::vector<double> kAttendances = {70, 15, 5, 4, 3, 2, 1};
  std::string attended = vocabulary_.attendances[random_.Weighted(kAttendances)];
  std::string referral = Zipf(vocabulary_.referralSources, referrals_);
  std::string provider = Zipf(vocabulary_.providers, providers_);

  // No diagnosis is a normal case here: 40 % have none, 42 % one, 12.6 % two and 5.4 % three.
  size_t diagnosisCount = 0;
  if (random_.Chance(0.6)) {
    diagnosisCount = 1;
    while (diagnosisCount < 3 && random_.Chance(0.3)) ++diagnosisCount;
  }
  std::vector<std::string> diagnoses;
  if (diagnosisCount > 0) diagnoses = DrawDiagnoses(diagnosisCount, Zipf(vocabulary_.diagnoses, primaryDiagnoses_));
  std::vector<size_t> mainPositions;
  std::vector<std::string> procedures;
  // The positions are collected only because DrawProcedures needs somewhere to put them; these
  // episodes carry no gate.
  if (random_.Chance(0.25)) procedures = DrawProcedures(static_cast<size_t>(random_.Between(1, 2)), &mainPositions);

  bool hasProvider = true, hasAttended = true;
  if (random_.Chance(kInvalidEpisodeShare)) {
    switch (static_cast<Problem>(random_.Weighted(kProblemWeights))) {
      // Since diagnoses may be absent anyway, blanking or dropping them would not stand out; all
      // three problems add a spoiled code at the end instead, together 35 % of the invalid
      // episodes.
      case Problem::kBadDiagnosis:
      case Problem::kBlankPrimary:
      case Problem::kNoDiagnosis:
        diagnoses.push_back(Zipf(vocabulary_.diagnoses, primaryDiagnoses_) + "9");
        break;
      case Problem::kBadProcedure:
        // Adds a new code and spoils that one, so any procedures already drawn stay intact.
        procedures.push_back(Zipf(vocabulary_.procedures, procedures_));
        procedures.back()[0] = static_cast<char>(procedures.back()[0] - 'A' + 'a');
        break;
      case Problem::kBlankSex: sex.clear(); break;
      case Problem::kBadAge: age = std::string("130"); break;
      case Problem::kBadTreatmentSpecialty: treatmentSpecialty = std::string("000"); break;
      case Problem::kMissingCoded: hasAttended = false; break;
      case Problem::kMissingProvider: hasProvider = false; break;
      case Problem::kBadClass: referral = std::string("99"); break;
      case Problem::kBadMainSpecialty: mainSpecialty = std::string("999"); break;
    }
  }

  json_.BeginObject();
  json_.Member("Id", EpisodeId(number));
  json_.Member("SpellId", spellId);
  if (hasProvider) json_.Member("PROCODET", provider);
  if (twist == Twist::kNumericItem && number == 1) {
    json_.Key("Age");
    // A fixed number, so this twist also hides an age spoiled above.
    json_.Number(40);
  } else {
    json_.Member("Age", age);
  }
  json_.Member("SEX", sex);
  if (hasAttended) json_.Member("ATTENDED", attended);
  json_.Member("REFSOURC", referral);
  json_.Member("MAINSPEF", mainSpecialty);
  json_.Member("TRETSPEF", treatmentSpecialty);
  // Tested after the problems, which may have filled a list that was drawn empty; a list still
  // empty is left out, not written as an empty array.
  if (!diagnoses.empty()) WriteCodes("Diagnosis", diagnoses, number == 1 ? twist : Twist::kNone);
  if (!procedures.empty()) json_.Member("Procedure", procedures);
  if (random_.Chance(0.95)) json_.Member("Loopback1", random_.Pick(vocabulary_.loopbackValues));
  json_.EndObject();
}

}  // namespace krv::synth
