#include <yaml.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "read_error.h"
#include "reader_limits.h"
#include "tree.h"
#include "vantrel/library/yaml.h"
#include "yaml_scalar.h"

namespace vantrel::library {

namespace {

using tree::Kind;
using tree::Node;
using tree::Tree;

using limits::kMaxDepth;

tree::Mark to_mark(const yaml_mark_t& m) {
    return tree::Mark{static_cast<std::uint32_t>(m.line + 1), static_cast<std::uint32_t>(m.column + 1), m.index};
}

// `message` at libyaml's mark (lines and columns from 0).
ReadError at_mark(std::string message, const yaml_mark_t& m) {
    return positioned(std::move(message), static_cast<std::uint32_t>(m.line + 1),
                      static_cast<std::uint32_t>(m.column + 1));
}

// libyaml's own words: the problem at its mark (or byte offset, for reader errors
// that carry no mark), then the context at its mark when that adds anything. The
// site is the last mark the text names, with the words before it.
ReadError libyaml_error(const yaml_parser_t& p) {
    ReadError out{p.problem ? p.problem : "libyaml parser failed but there is no error", std::nullopt};
    const auto mark = [&out](const yaml_mark_t& m) {
        ReadError at = at_mark(std::move(out.text), m);
        out = std::move(at);
    };
    const yaml_mark_t& pm = p.problem_mark;
    if (pm.line != 0 || pm.column != 0)
        mark(pm);
    else if (p.problem_offset != 0)
        out.text += " at position " + std::to_string(p.problem_offset);
    if (p.context) {
        const std::string context = std::string(", ") + p.context;
        out.text += context;
        const yaml_mark_t& cm = p.context_mark;
        if ((cm.line != 0 || cm.column != 0) && (cm.line != pm.line || cm.column != pm.column))
            mark(cm);
        else if (out.site)
            out.site->detail += context;
    }
    return out;
}

std::string text_of(const yaml_char_t* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

class Parser {
public:
    explicit Parser(std::string_view text) {
        ok_ = yaml_parser_initialize(&p_) != 0;
        // libyaml asserts on a null input pointer, which an empty view may carry.
        if (text.data() == nullptr) text = std::string_view("", 0);
        if (ok_) yaml_parser_set_input_string(&p_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    ~Parser() {
        if (ok_) yaml_parser_delete(&p_);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool ok() const { return ok_; }
    // False on a syntax error (and then the parser must not be asked again).
    bool next(yaml_event_t& event) { return yaml_parser_parse(&p_, &event) != 0; }
    // libyaml gives no words for a failed allocation; it reads as the readers' own.
    ReadError error() const {
        if (p_.error == YAML_MEMORY_ERROR) return ReadError{std::string(limits::kOutOfMemory), std::nullopt};
        return libyaml_error(p_);
    }

private:
    yaml_parser_t p_{};
    bool ok_ = false;
};

struct EventGuard {
    yaml_event_t& e;
    ~EventGuard() { yaml_event_delete(&e); }
};

// Turns the events of the first document into a tree. Where the document cannot be
// read further (syntax error, undefined anchor) a Stop node takes the place of the
// next node, so that a shape error met earlier in reading order is still reported
// first. A tagged node is replaced by a Stop node and its content skipped.
class Builder {
public:
    explicit Builder(Parser& parser) : parser_(parser) {}

    enum class Outcome { Document, Empty, Failed };

    Outcome load_first() {
        for (;;) {
            yaml_event_t ev;
            if (!parser_.next(ev)) {
                parser_failed_ = true;
                stop(parser_.error());
                return finish();
            }
            EventGuard guard{ev};
            switch (ev.type) {
                case YAML_STREAM_START_EVENT:
                case YAML_DOCUMENT_START_EVENT:
                case YAML_NO_EVENT: continue;
                case YAML_STREAM_END_EVENT: stream_ended_ = true; return finish();
                case YAML_DOCUMENT_END_EVENT: return finish();
                case YAML_ALIAS_EVENT:
                    ++events_;
                    if (!alias(ev)) return finish();
                    continue;
                case YAML_SCALAR_EVENT:
                    ++events_;
                    scalar(ev);
                    continue;
                case YAML_SEQUENCE_START_EVENT:
                case YAML_MAPPING_START_EVENT:
                    ++events_;
                    open(ev);
                    if (halted_) return finish();
                    continue;
                case YAML_SEQUENCE_END_EVENT:
                case YAML_MAPPING_END_EVENT:
                    ++events_;
                    close(ev);
                    continue;
            }
        }
    }

    // After the first document: true when another document (or anything else that
    // is not the end of the stream) follows.
    bool more_follows() {
        if (parser_failed_ || stream_ended_ || halted_) return false;
        yaml_event_t ev;
        if (!parser_.next(ev)) return true;
        EventGuard guard{ev};
        return ev.type != YAML_STREAM_END_EVENT;
    }

    const Node* root() const { return tree_.root; }
    std::size_t events() const { return events_; }
    // What stopped loading the first document, if anything (an empty text).
    const ReadError& document_error() const { return document_error_; }
    // Where the failure of Stop node `stop` lies, if its text names a position.
    std::optional<ErrorSite> stop_site(const Node* stop) const {
        for (const auto& [node, site] : stop_sites_)
            if (node == stop) return site;
        return std::nullopt;
    }

private:
    Outcome finish() {
        if (tree_.root) return Outcome::Document;
        return document_error_.text.empty() ? Outcome::Empty : Outcome::Failed;
    }

    struct Open {
        Node* node;
        const Node* pending_key = nullptr;
    };

    void attach(const Node& n) {
        if (open_.empty()) {
            if (!tree_.root) tree_.root = &n;
            return;
        }
        Open& top = open_.back();
        if (top.node->kind == Kind::Sequence) {
            Tree::append(*top.node, n);
        } else if (!top.pending_key) {
            top.pending_key = &n;
        } else {
            Tree::insert(*top.node, *top.pending_key, n);
            top.pending_key = nullptr;
        }
    }

    // A Stop node saying `error`; its site is kept beside it.
    Node& make_stop(tree::Mark at, ReadError error) {
        Node& s = tree_.make(Kind::Stop, at);
        s.text = std::move(error.text);
        if (error.site) stop_sites_.emplace_back(&s, std::move(*error.site));
        return s;
    }

    void stop(ReadError error) {
        document_error_ = error;
        if (skip_) return;  // the skipped region's own Stop is met first
        Node& s = make_stop(tree::Mark{}, std::move(error));
        if (open_.empty()) {
            if (!tree_.root) tree_.root = &s;
            return;
        }
        Open& top = open_.back();
        if (top.node->kind == Kind::Mapping && !top.pending_key)
            Tree::insert(*top.node, s, s);  // met as the next key
        else
            attach(s);
    }

    void anchor(const yaml_char_t* name, const Node& n) {
        if (name) anchors_[text_of(name)] = &n;
    }

    bool alias(const yaml_event_t& ev) {
        auto it = anchors_.find(text_of(ev.data.alias.anchor));
        if (it == anchors_.end()) {
            stop(at_mark("unknown anchor", ev.start_mark));
            return false;
        }
        if (skip_) return true;
        Node& n = tree_.make(Kind::Alias, to_mark(ev.start_mark), to_mark(ev.end_mark));
        n.target = it->second;
        attach(n);
        return true;
    }

    // Definitions carry no tags; a tag would otherwise change what a scalar means
    // (`!!str 5`), so a tagged node is refused rather than silently read untagged.
    Node& tag_stop(const yaml_char_t* tag, const yaml_event_t& ev) {
        return make_stop(to_mark(ev.start_mark),
                         at_mark("explicit tag `" + text_of(tag) + "` is not supported", ev.start_mark));
    }

    void scalar(const yaml_event_t& ev) {
        const auto& sc = ev.data.scalar;
        if (skip_) {
            anchor(sc.anchor, *skip_stop_);
            return;
        }
        if (sc.tag) {
            Node& s = tag_stop(sc.tag, ev);
            anchor(sc.anchor, s);
            attach(s);
            return;
        }
        Node& n = tree_.make(Kind::String, to_mark(ev.start_mark), to_mark(ev.end_mark));
        n.text.assign(reinterpret_cast<const char*>(sc.value), sc.length);
        n.scalar_text = true;
        if (sc.style == YAML_PLAIN_SCALAR_STYLE) yaml::resolve_plain(n);
        anchor(sc.anchor, n);
        attach(n);
    }

    void open(const yaml_event_t& ev) {
        bool mapping = ev.type == YAML_MAPPING_START_EVENT;
        const yaml_char_t* anchor_name = mapping ? ev.data.mapping_start.anchor : ev.data.sequence_start.anchor;
        const yaml_char_t* tag = mapping ? ev.data.mapping_start.tag : ev.data.sequence_start.tag;
        // libyaml's time grows with the square of the flow nesting, so loading ends
        // at the first collection too deep to read. Nothing after it is lost: every
        // node is read in document order, so reading meets this Stop before them.
        if (open_.size() + skip_ >= kMaxDepth) {
            if (!skip_) {
                attach(make_stop(to_mark(ev.start_mark), at_mark(std::string(limits::kDepthExceeded), ev.start_mark)));
            }
            halted_ = true;
            return;
        }
        if (skip_) {
            ++skip_;
            anchor(anchor_name, *skip_stop_);
            return;
        }
        if (tag) {
            Node& s = tag_stop(tag, ev);
            anchor(anchor_name, s);
            attach(s);
            skip_ = 1;
            skip_stop_ = &s;
            return;
        }
        Node& n = tree_.make(mapping ? Kind::Mapping : Kind::Sequence, to_mark(ev.start_mark));
        anchor(anchor_name, n);
        attach(n);
        open_.push_back(Open{&n});
    }

    void close(const yaml_event_t& ev) {
        if (skip_) {
            --skip_;
            return;
        }
        if (open_.empty()) return;  // libyaml never closes what it did not open
        open_.back().node->end = to_mark(ev.end_mark);
        open_.pop_back();
    }

    Parser& parser_;
    Tree tree_;
    std::vector<Open> open_;
    std::unordered_map<std::string, const Node*> anchors_;
    std::size_t events_ = 0;
    std::size_t skip_ = 0;
    const Node* skip_stop_ = nullptr;
    ReadError document_error_;
    std::vector<std::pair<const Node*, ErrorSite>> stop_sites_;
    bool parser_failed_ = false;
    bool stream_ended_ = false;
    bool halted_ = false;
};

constexpr std::string_view kEndOfStream = "EOF while parsing a value";
constexpr std::string_view kMoreThanOne = "deserializing from YAML containing more than one document is not supported";

ReadError frame(const tree::TreeError& e, const Builder& builder) {
    if (e.complete) return ReadError{e.message, e.site ? e.site : builder.stop_site(e.node)};
    std::string out;
    if (!e.path.empty()) out = e.path + ": ";
    out += e.message;
    if (!e.node) return ReadError{std::move(out), std::nullopt};
    return positioned(std::move(out), e.node->start.line, e.node->start.column);
}

// Loads the one document and hands its root to `read`; the checks around it
// (empty stream, a syntax error past what was read, a second document) come in the
// order a reader that stops at its first error meets them.
template <typename T, typename Read>
std::expected<T, ReadError> with_document(std::string_view text, Read&& read) {
    Parser parser(text);
    if (!parser.ok()) return std::unexpected(ReadError{"internal: libyaml parser unavailable", std::nullopt});
    Builder builder(parser);
    switch (builder.load_first()) {
        case Builder::Outcome::Empty: return std::unexpected(ReadError{std::string(kEndOfStream), std::nullopt});
        case Builder::Outcome::Failed: return std::unexpected(builder.document_error());
        case Builder::Outcome::Document: break;
    }
    tree::Options options;
    options.scalars_as_text = true;
    options.event_count = builder.events();
    options.text_size = text.size();
    auto result = read(*builder.root(), options);
    if (!result) return std::unexpected(frame(result.error(), builder));
    if (!builder.document_error().text.empty()) return std::unexpected(builder.document_error());
    if (builder.more_follows()) return std::unexpected(ReadError{std::string(kMoreThanOne), std::nullopt});
    return std::move(*result);
}

}  // namespace

std::expected<PromptDefinition, ReadError> read_definition_yaml_sited(std::string_view text) {
    return with_document<PromptDefinition>(
        text, [](const Node& root, const tree::Options& o) { return tree::read_definition_tree(root, o); });
}

std::expected<PromptDefinition, std::string> read_definition_yaml(std::string_view text) {
    return text_only(read_definition_yaml_sited(text));
}

std::expected<doc::Value, std::string> parse_yaml(std::string_view text) {
    return text_only(with_document<doc::Value>(
        text, [](const Node& root, const tree::Options& o) { return tree::read_value_tree(root, o); }));
}

}  // namespace vantrel::library
