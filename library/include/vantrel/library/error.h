#pragma once
// Error values of the prompt library: every failure leaves the library as one of these.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vantrel::library {

// One normalised row {field, code, message}; `message` never quotes a bound value
// unless the caller asked for render detail.
struct FieldError {
    std::string field;
    std::string code;
    std::string message;
};

// Where a failure lies, as data beside the rows and the note, so that nobody reads a
// position back out of a message. A reader's failure names the line and column of the
// text it read; a template's failure names its arm and, where the engine knew it, the
// line within that arm's template (no column).
struct ErrorSite {
    std::optional<std::string> arm;
    std::uint32_t line = 0;    // from 1; 0 when unknown
    std::uint32_t column = 0;  // from 1; 0 when unknown
    // What the rows leave out or, for a reader, its message without the position:
    // names and syntax only, never a bound value.
    std::string detail;

    friend bool operator==(const ErrorSite&, const ErrorSite&) = default;
};

class PromptError {
public:
    enum class Kind { Validation, Render, Load };

    static PromptError validation(std::vector<FieldError> rows) {
        return PromptError(Kind::Validation, std::move(rows));
    }
    static PromptError render(std::vector<FieldError> rows) { return PromptError(Kind::Render, std::move(rows)); }
    static PromptError render(FieldError row) {
        std::vector<FieldError> rows;
        rows.push_back(std::move(row));
        return render(std::move(rows));
    }
    static PromptError load(std::string text) { return PromptError(std::move(text)); }

    Kind kind() const { return kind_; }
    // Rows of a Validation or Render error; empty for Load.
    const std::vector<FieldError>& rows() const { return rows_; }
    // The text of a Load error; empty for the other kinds.
    const std::string& text() const { return text_; }

    // What an author needs beyond the fixed rows to fix the input (where in which arm,
    // the parser's own words); empty when there is nothing to add. Never holds bound
    // values. The Python layer attaches it to the exception as a note.
    const std::string& note() const { return note_; }
    PromptError&& with_note(std::string note) && {
        note_ = std::move(note);
        return std::move(*this);
    }

    // Where the failure lies; absent when nothing is known.
    const std::optional<ErrorSite>& site() const { return site_; }
    PromptError&& with_site(std::optional<ErrorSite> site) && {
        site_ = std::move(site);
        return std::move(*this);
    }

private:
    PromptError(Kind kind, std::vector<FieldError> rows) : kind_(kind), rows_(std::move(rows)) {}
    explicit PromptError(std::string text) : kind_(Kind::Load), text_(std::move(text)) {}

    Kind kind_;
    std::vector<FieldError> rows_;
    std::string text_;
    std::string note_;
    std::optional<ErrorSite> site_;
};

}  // namespace vantrel::library
