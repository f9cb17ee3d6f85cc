"""Counts over the responses of a run, as krv-group's summary gives them, with
every count kept so that summaries of partitions and runs add up exactly."""

from collections import Counter

# How many entries krv-group's own report shows.
TOP_COUNT = 10


def _text(value):
    return value if isinstance(value, str) else ""


def _top(counts, limit):
    # Highest counts first, ties in key order, as krv-group orders them, so
    # the report does not depend on the order the cases were met in.
    entries = sorted(counts.items(), key=lambda item: item[0])
    entries.sort(key=lambda item: -item[1])
    return entries if limit is None else entries[:limit]


class Summary:
    """The counts of krv-group's summary.

    A case is "grouped" when its response has "Episodes" (the plug-in reached
    the spell), "successful" when the response root says "Success": true,
    "with errors" when the root or an episode carries an error, and
    "malformed" when the response is "{}". `errors` counts errors by
    ("Field", "Message"); `dominant_service_lines` counts each case's dominant
    service line: the root's (APC), else the first episode's (NAC), "" for
    none. Both hold every entry, not only the most frequent.
    """

    def __init__(self):
        self.cases = 0
        self.grouped = 0
        self.successful = 0
        self.with_errors = 0
        self.malformed = 0
        self.errors = Counter()
        self.dominant_service_lines = Counter()

    def add(self, response):
        """Counts one case from its response (a dict)."""
        self.cases += 1
        episodes = response.get("Episodes") if isinstance(response, dict) else None
        if not isinstance(episodes, list):
            self.malformed += 1
            return
        self.grouped += 1
        if response.get("Success") is True:
            self.successful += 1
        any_error = self._count_errors(response)
        for episode in episodes:
            any_error = self._count_errors(episode) or any_error
        if any_error:
            self.with_errors += 1
        if "DominantServiceLine" in response:
            dominant = response["DominantServiceLine"]
        elif episodes and isinstance(episodes[0], dict):
            dominant = episodes[0].get("DominantServiceLine")
        else:
            dominant = None
        self.dominant_service_lines[_text(dominant)] += 1

    def add_refused(self, field, message):
        """Counts one case that was not grouped at all (a spell with too many
        rows), with one error `field` `message`, as krv-group counts it."""
        self.cases += 1
        self.with_errors += 1
        self.errors[(field, message)] += 1

    def _count_errors(self, record):
        errors = record.get("Errors") if isinstance(record, dict) else None
        if not isinstance(errors, list):
            return False
        for error in errors:
            error = error if isinstance(error, dict) else {}
            self.errors[(_text(error.get("Field")), _text(error.get("Message")))] += 1
        return bool(errors)

    def merge(self, other):
        """Adds the counts of `other` to this summary; returns self."""
        self.cases += other.cases
        self.grouped += other.grouped
        self.successful += other.successful
        self.with_errors += other.with_errors
        self.malformed += other.malformed
        self.errors.update(other.errors)
        self.dominant_service_lines.update(other.dominant_service_lines)
        return self

    def __add__(self, other):
        return Summary().merge(self).merge(other)

    def __eq__(self, other):
        return isinstance(other, Summary) and self.to_dict(None) == other.to_dict(None)

    def to_dict(self, top=TOP_COUNT):
        """The counts in the members of `krv-group --summary`'s JSON
        (without its timings): the `top` most frequent errors and service
        lines, or all of them with top=None."""
        return {
            "CasesRead": self.cases,
            "Grouped": self.grouped,
            "Successful": self.successful,
            "WithErrors": self.with_errors,
            "Malformed": self.malformed,
            "Errors": [{"Field": field, "Message": message, "Count": count}
                       for (field, message), count in _top(self.errors, top)],
            "DominantServiceLines": [{"DominantServiceLine": line, "Count": count}
                                     for line, count in _top(self.dominant_service_lines, top)],
        }

    @classmethod
    def from_dict(cls, data):
        """The summary of a to_dict(top=None) result, for adding runs kept
        as JSON."""
        summary = cls()
        summary.cases = int(data["CasesRead"])
        summary.grouped = int(data["Grouped"])
        summary.successful = int(data["Successful"])
        summary.with_errors = int(data["WithErrors"])
        summary.malformed = int(data["Malformed"])
        for entry in data["Errors"]:
            summary.errors[(entry["Field"], entry["Message"])] += int(entry["Count"])
        for entry in data["DominantServiceLines"]:
            summary.dominant_service_lines[entry["DominantServiceLine"]] += int(entry["Count"])
        return summary

    def __repr__(self):
        return (f"Summary(cases={self.cases}, grouped={self.grouped}, successful={self.successful}, "
                f"with_errors={self.with_errors}, malformed={self.malformed})")
