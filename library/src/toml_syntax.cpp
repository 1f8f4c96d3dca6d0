// The one translation unit that includes toml++ (header-only, in the configuration
// library/CMakeLists.txt sets for every user of vantrel_tomlpp).
#include "toml_syntax.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <toml++/toml.h>

#include "toml_prescan.h"
#include "vantrel/engine/utf8.h"

namespace vantrel::library::toml_syntax {

namespace {

// toml++'s positions in the text it read as marks in the original text. Columns
// count code points, so offsets come from a checkpoint every kStride code points:
// one long line with many values stays linear.
class LineIndex {
public:
    LineIndex(std::string_view text, const std::vector<toml_prescan::Shift>& shifts) : text_(text), shifts_(shifts) {
        const std::size_t begin =
            text.starts_with(engine::utf8::kByteOrderMark) ? engine::utf8::kByteOrderMark.size() : 0;
        starts_.push_back(begin);
        line_code_points_.push_back(0);
        std::size_t cp = 0;
        for (std::size_t i = begin; i < text.size(); ++i) {
            if (engine::utf8::is_continuation(text[i])) continue;
            if (cp % kStride == 0) checkpoints_.push_back(i);
            ++cp;
            if (text[i] == '\n') {
                starts_.push_back(i + 1);
                line_code_points_.push_back(cp);
            }
        }
        total_ = cp;
    }

    tree::Mark mark(toml::source_position p) const {
        tree::Mark m;
        // A 0 line or column is raised to 1, so m.line - 1 and m.column - 1 below cannot wrap.
        m.line = std::max<std::uint32_t>(p.line, 1);
        m.column = toml_prescan::original_column(shifts_, m.line, std::max<std::uint32_t>(p.column, 1));
        // A line past the last one known maps to the end of the text.
        if (m.line > starts_.size()) {
            m.offset = text_.size();
            return m;
        }
        // A line ends at the byte before the next line's start (its '\n'); the last line ends at
        // the text's end.
        const std::size_t line_end = m.line < starts_.size() ? starts_[m.line] - 1 : text_.size();
        const std::size_t target = line_code_points_[m.line - 1] + (m.column - 1);
        // An index at or past the last code point has no checkpoint, as with a column just after
        // the final character, so it clamps to the line end.
        if (target >= total_) {
            m.offset = std::min(text_.size(), line_end);
            return m;
        }
        std::size_t at = checkpoints_[target / kStride];
        for (std::size_t n = target % kStride; n > 0 && at < line_end; --n) {
            ++at;
            while (at < text_.size() && engine::utf8::is_continuation(text_[at])) ++at;
        }
        m.offset = std::min(at, line_end);
        return m;
    }

    // Past the end this reads '\0', which matches none of '[', '.', a blank or '\n' in the checks
    // that call it.
    char byte_at(std::size_t offset) const { return offset < text_.size() ? text_[offset] : '\0'; }

private:
    static constexpr std::size_t kStride = 64;
    std::string_view text_;
    const std::vector<toml_prescan::Shift>& shifts_;
    std::vector<std::size_t> starts_;            // byte offset of each line
    std::vector<std::size_t> line_code_points_;  // code points before each line
    std::vector<std::size_t> checkpoints_;       // byte offset of every kStride-th code point
    std::size_t total_ = 0;
};

std::string two(unsigned v) {
    char buf[8];
    // The modulo keeps the value to two digits, so 7 gives "07" and buf never truncates.
    std::snprintf(buf, sizeof buf, "%02u", v % 100u);
    return buf;
}

std::string format_date(const toml::date& d) {
    char buf[16];
    // %04u pads short years: year 42, month 3, day 5 gives "0042-03-05".
    std::snprintf(buf, sizeof buf, "%04u-", static_cast<unsigned>(d.year));
    return buf + two(d.month) + "-" + two(d.day);
}

// Seconds are always written (TOML 1.1 lets them be left out on input); a fraction
// keeps its significant digits only.
std::string format_time(const toml::time& t) {
    std::string out = two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
    if (t.nanosecond != 0) {
        char buf[16];
        // The nine digits are nanoseconds; stripping trailing zeros turns 500000000 into ".5" and
        // 1200 into ".0000012".
        std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(t.nanosecond));
        std::string frac = buf;
        while (frac.ends_with('0')) frac.pop_back();
        out += "." + frac;
    }
    return out;
}

std::string format_offset(const toml::time_offset& o) {
    // A zero offset is written as Z, not +00:00; -330 minutes gives "-05:30".
    if (o.minutes == 0) return "Z";
    int minutes = o.minutes;
    std::string out = minutes < 0 ? "-" : "+";
    if (minutes < 0) minutes = -minutes;
    return out + two(static_cast<unsigned>(minutes / 60)) + ":" + two(static_cast<unsigned>(minutes % 60));
}

std::string format_date_time(const toml::date_time& dt) {
    std::string out = format_date(dt.date) + "T" + format_time(dt.time);
    if (dt.offset) out += format_offset(*dt.offset);
    return out;
}

class Converter {
public:
    Converter(const LineIndex& lines, tree::Tree& out) : lines_(lines), out_(out) {}

    // Builds a Mapping for t with its entries in source order. Pointers to toml++'s keys and nodes
    // are sorted by the key's begin line, then column. Each value is then converted with its key's
    // marks, which an intermediate table adopts through names_longer_header.
    const tree::Node& table(const toml::table& t, tree::Mark start, tree::Mark end) {
        tree::Node& mapping = out_.make(tree::Kind::Mapping, start, end);
        std::vector<std::pair<const toml::key*, const toml::node*>> entries;
        entries.reserve(t.size());
        for (const auto& [k, v] : t) entries.emplace_back(&k, &v);
        // toml++ keeps keys sorted; the record reader wants them in document order.
        std::ranges::sort(entries, [](const auto& a, const auto& b) {
            const auto& pa = a.first->source().begin;
            const auto& pb = b.first->source().begin;
            return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
        });
        for (const auto& [k, v] : entries) {
            const tree::Mark key_start = lines_.mark(k->source().begin);
            const tree::Mark key_end = lines_.mark(k->source().end);
            const tree::Node& key = out_.make_string(std::string(k->str()), key_start, key_end);
            // The key's marks go down with the value so that a table created on the way to a
            // longer name can take them as its span.
            tree::Tree::insert(mapping, key, value(*v, key_start, key_end));
        }
        return mapping;
    }

private:
    const tree::Node& value(const toml::node& n, tree::Mark key_start, tree::Mark key_end) {
        tree::Mark start = lines_.mark(n.source().begin);
        tree::Mark end = lines_.mark(n.source().end);
        switch (n.type()) {
            case toml::node_type::table:
                // For `[a.b]`, table a spans the whole header, starts at '[', contains key a, and
                // has '.' after that key, so it takes key a's span instead.
                if (names_longer_header(start, end, key_start, key_end)) {
                    start = key_start;
                    end = key_end;
                }
                return table(*n.as_table(), start, end);
            case toml::node_type::array: {
                tree::Node& seq = out_.make(tree::Kind::Sequence, start, end);
                // Items have no key of their own, so each item gets the array's span in place of
                // key marks.
                for (const toml::node& item : *n.as_array()) tree::Tree::append(seq, value(item, start, end));
                return seq;
            }
            case toml::node_type::string: return out_.make_string(n.as_string()->get(), start, end);
            // toml++ integers are int64: negatives become Signed and zero or positives become
            // Unsigned, so the reader sees the sign in the kind.
            case toml::node_type::integer: {
                const std::int64_t i = n.as_integer()->get();
                tree::Node& node = out_.make(i < 0 ? tree::Kind::Signed : tree::Kind::Unsigned, start, end);
                if (i < 0)
                    node.int_value = i;
                else
                    node.uint_value = static_cast<std::uint64_t>(i);
                return node;
            }
            case toml::node_type::floating_point: {
                tree::Node& node = out_.make(tree::Kind::Float, start, end);
                node.float_value = n.as_floating_point()->get();
                return node;
            }
            case toml::node_type::boolean: {
                tree::Node& node = out_.make(tree::Kind::Bool, start, end);
                node.boolean = n.as_boolean()->get();
                return node;
            }
            case toml::node_type::date: return datetime(format_date(n.as_date()->get()), start, end);
            case toml::node_type::time: return datetime(format_time(n.as_time()->get()), start, end);
            case toml::node_type::date_time: return datetime(format_date_time(n.as_date_time()->get()), start, end);
            // none, and any value not listed above, falls through to a Null node.
            case toml::node_type::none: break;
        }
        return out_.make(tree::Kind::Null, start, end);
    }

    const tree::Node& datetime(std::string text, tree::Mark start, tree::Mark end) {
        tree::Node& node = out_.make(tree::Kind::Datetime, start, end);
        node.text = std::move(text);
        return node;
    }

    // toml++ gives a table that a header such as `[a.b]` creates on the way to `b`
    // the span of the whole header; such a table is better shown at its own key.
    bool names_longer_header(tree::Mark start, tree::Mark end, tree::Mark key_start, tree::Mark key_end) const {
        if (lines_.byte_at(start.offset) != '[') return false;
        if (key_start.offset < start.offset || key_end.offset > end.offset) return false;
        std::size_t at = key_end.offset;
        while (toml_prescan::is_blank(lines_.byte_at(at))) ++at;
        return lines_.byte_at(at) == '.';
    }

    const LineIndex& lines_;
    tree::Tree& out_;
};

}  // namespace

std::expected<void, SyntaxError> parse(std::string_view text, tree::Tree& out) {
    const toml_prescan::Prescan scanned = toml_prescan::prescan(text);
    const LineIndex lines(text, scanned.shifts);
    const auto& hazard = scanned.hazard;

    toml::parse_result result = toml::parse(scanned.edited ? std::string_view(scanned.text) : text);
    if (!result) {
        const toml::parse_error& error = result.error();
        SyntaxError e{std::string(error.description()), lines.mark(error.source().begin),
                      lines.mark(error.source().end)};
        if (e.message.starts_with("Encountered ") && lines.byte_at(e.start.offset) == '\n') {
            // toml++ reports malformed UTF-8 at the code point before it; when that is a
            // line break, the sequence starts the next line, and the error belongs there.
            e.start = tree::Mark{e.start.line + 1, 1, e.start.offset + 1};
            e.end = e.start;
        }
        if (hazard && e.start.line == hazard->line &&
            (e.start.column == hazard->column || e.message.find("\\u007F") != std::string::npos)) {
            e.message = toml_prescan::hazard_message(text, *hazard, e.message);
            // The end column is one past the hazard's column, and the end offset covers all of its
            // bytes.
            e.start = tree::Mark{hazard->line, hazard->column, hazard->offset};
            e.end = tree::Mark{hazard->line, hazard->column + 1, hazard->offset + hazard->length};
        }
        return std::unexpected(std::move(e));
    }
    if (hazard) {
        // The stand-in is never valid where the hazard stood; report the hazard anyway.
        const tree::Mark at{hazard->line, hazard->column, hazard->offset};
        // Here the end offset equals the start offset; only the column advances.
        return std::unexpected(SyntaxError{toml_prescan::hazard_message(text, *hazard, ""), at,
                                           tree::Mark{at.line, at.column + 1, at.offset}});
    }

    Converter converter(lines, out);
    const tree::Mark origin{1, 1, 0};
    // The converter copies every string and formats every date and time into the tree, so out
    // keeps nothing from result. The root's span is the single point 1:1, offset 0.
    out.root = &converter.table(result.table(), origin, origin);
    return {};
}

}  // namespace vantrel::library::toml_syntax
