/*
 * Computes which names a template reads without binding them first. Each frame gets a Symbols
 * table whose parent is the enclosing frame: the root, a loop, a loop's else and its filter, and a
 * with, filter, set or autoescape block. Analyzer first fills a frame's table from its own
 * statements (visit_body). It then gathers that frame's Resolve names (collect), and only after
 * that walks the frames nested in it (children), so a child sees every name its parent binds
 * anywhere in its body. undeclared_names sorts the gathered names and drops duplicates.
 */
#include "analysis.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace vantrel::engine::detail {

namespace {

// How a frame gets a name. Param is bound on entry. Resolve is read from the context and is the
// only kind collect reports. Undefined is stored here with no outer binding. Alias is stored here
// over a name an enclosing frame already knows.
enum class Load : unsigned char { Param, Resolve, Undefined, Alias };

// One frame's symbol table; the copies made by visit_if keep the same parent pointer.
struct Symbols {
    const Symbols* parent = nullptr;
    std::unordered_map<std::string_view, Load> loads;  // name -> how the frame obtains it
    // Names assigned in this frame, parameters included; visit_if compares these to tell which
    // names a branch newly assigned.
    std::unordered_set<std::string_view> stores;

    explicit Symbols(const Symbols* p) : parent(p) {}

    // True when this frame or any enclosing one already has an entry for the name, whatever its
    // Load kind.
    bool find_ref(std::string_view name) const {
        for (const Symbols* s = this; s; s = s->parent)
            if (s->loads.contains(name)) return true;
        return false;
    }
    // A read adds Resolve only when no frame in the chain knows the name, so in `{% set x = 1 %}{{
    // x }}` x stays Undefined and is not reported.
    void load(std::string_view name) {
        if (!find_ref(name)) loads.emplace(name, Load::Resolve);
    }
    // An entry that already exists is kept, such as the Resolve left by `set x = x + 1` when its
    // value is visited first; otherwise the kind depends on whether an outer frame knows the name.
    void store(std::string_view name) {
        stores.insert(name);
        if (loads.contains(name)) return;
        if (parent && parent->find_ref(name))
            loads.emplace(name, Load::Alias);
        else
            loads.emplace(name, Load::Undefined);
    }
    // Overwrites any earlier entry, so a bound name is never reported from this frame.
    void declare_parameter(std::string_view name) {
        stores.insert(name);
        loads[name] = Load::Param;
    }
};

class Analyzer {
public:
    std::vector<std::string> result;

    // The root frame binds `self` up front, so `{{ self }}` is never reported.
    void root(Body body) {
        Symbols sym(nullptr);
        sym.declare_parameter("self");
        visit_body(sym, body);
        collect(sym);
        children(sym, body);
    }

private:
    // Reports only names this frame must fetch from the context; a name found in an outer frame
    // has its entry there, not here.
    void collect(const Symbols& sym) {
        for (const auto& [name, how] : sym.loads)
            if (how == Load::Resolve) result.emplace_back(name);
    }

    void visit_body(Symbols& sym, Body body) {
        for (const Stmt* s : body) visit_stmt(sym, s);
    }

    void visit_args(Symbols& sym, const Args& a) {
        for (const Expr* e : a.positional) visit_expr(sym, e);
        for (const Keyword& k : a.keyword) visit_expr(sym, k.value);
        if (a.dyn_args) visit_expr(sym, a.dyn_args);
        if (a.dyn_kwargs) visit_expr(sym, a.dyn_kwargs);
    }

    // In order; a null one (an absent part) is skipped.
    template <class... E>
    void visit_exprs(Symbols& sym, const E*... es) {
        (visit_expr(sym, es), ...);
    }

    // A call, filter or test: what it applies to (`subject`), then its arguments.
    template <class Node>
    void visit_applied(Symbols& sym, const Node* n, Expr* Node::*subject) {
        visit_expr(sym, n->*subject);
        visit_args(sym, n->args);
    }

    // Walks reads only: Name and NSRef load their name, Const reads nothing, and every other kind
    // recurses into its children.
    void visit_expr(Symbols& sym, const Expr* e) {
        if (!e) return;
        switch (e->kind) {
            case ExprKind::Const: return;
            case ExprKind::Name: sym.load(static_cast<const NameExpr*>(e)->name); return;
            case ExprKind::NSRef: sym.load(static_cast<const NSRefExpr*>(e)->name); return;
            case ExprKind::Attr:
            case ExprKind::LoopAttr: visit_expr(sym, static_cast<const AttrExpr*>(e)->obj); return;
            case ExprKind::Item: {
                auto* it = static_cast<const ItemExpr*>(e);
                visit_exprs(sym, it->obj, it->key);
                return;
            }
            case ExprKind::Slice: {
                auto* s = static_cast<const SliceExpr*>(e);
                visit_exprs(sym, s->start, s->stop, s->step);
                return;
            }
            case ExprKind::Call: visit_applied(sym, static_cast<const CallExpr*>(e), &CallExpr::callee); return;
            case ExprKind::Filter: visit_applied(sym, static_cast<const FilterExpr*>(e), &FilterExpr::input); return;
            case ExprKind::Test: visit_applied(sym, static_cast<const TestExpr*>(e), &TestExpr::input); return;
            case ExprKind::Neg:
            case ExprKind::Pos:
            case ExprKind::Not: visit_expr(sym, static_cast<const UnaryExpr*>(e)->operand); return;
            case ExprKind::Binary:
            case ExprKind::And:
            case ExprKind::Or: {
                auto* b = static_cast<const BinaryExpr*>(e);
                visit_exprs(sym, b->left, b->right);
                return;
            }
            case ExprKind::Concat:
                for (const Expr* p : static_cast<const ConcatExpr*>(e)->parts) visit_expr(sym, p);
                return;
            case ExprKind::Compare:
                visit_expr(sym, static_cast<const CompareExpr*>(e)->first);
                for (const Operand& o : static_cast<const CompareExpr*>(e)->ops) visit_expr(sym, o.expr);
                return;
            case ExprKind::Cond: {
                auto* c = static_cast<const CondExpr*>(e);
                visit_exprs(sym, c->test, c->then, c->otherwise);
                return;
            }
            case ExprKind::List:
            case ExprKind::Tuple:
                for (const Expr* i : static_cast<const ListExpr*>(e)->items) visit_expr(sym, i);
                return;
            case ExprKind::Dict:
                for (const DictItem& i : static_cast<const DictExpr*>(e)->items) {
                    visit_expr(sym, i.key);
                    visit_expr(sym, i.value);
                }
                return;
        }
    }

    // The binding side of set, with and for; as_param binds names as parameters (loop and with
    // targets) rather than as stores.
    void visit_target(Symbols& sym, const Expr* t, bool as_param) {
        switch (t->kind) {
            case ExprKind::Name: {
                auto name = static_cast<const NameExpr*>(t)->name;
                if (as_param)
                    sym.declare_parameter(name);
                else
                    sym.store(name);
                return;
            }
            // `ns.attr = ...` assigns into an existing namespace, so ns counts as read, not
            // stored.
            case ExprKind::NSRef: sym.load(static_cast<const NSRefExpr*>(t)->name); return;
            case ExprKind::Tuple:
                for (const Expr* i : static_cast<const ListExpr*>(t)->items) visit_target(sym, i, as_param);
                return;
            // Any other target, such as an attribute, is visited only as a read.
            default: visit_expr(sym, t); return;
        }
    }

    // An `if` with its elif chain nested the way Jinja's tree holds it: the
    // elifs form one branch, each elif an `if` of its own without else.
    void visit_if(Symbols& sym, const Expr* test, Body body, Span<Branch> elifs, Body else_body) {
        // The test runs in the enclosing frame before any branch.
        visit_expr(sym, test);
        // Each branch starts from a copy of the frame, so a branch that reads a name the frame
        // already knows does not add it again as Resolve.
        Symbols branches[3] = {sym, sym, sym};
        visit_body(branches[0], body);
        // All elifs share one copy and are visited in order, each as a plain if.
        for (const Branch& b : elifs) visit_if(branches[1], b.test, b.body, {}, {});
        visit_body(branches[2], else_body);
        // branch_update: a name stored in any branch may still be unset, so it
        // counts as read from the enclosing frame (or the context).
        std::unordered_set<std::string_view> stored;
        // Example at the root: in `{% if c %}{% set y = 1 %}{% endif %}{{ y }}` only branch 0
        // stores y, so y lands here; the final step marks it Resolve and y is reported.
        for (const Symbols& br : branches)
            for (std::string_view t : br.stores)
                if (!sym.stores.contains(t)) stored.insert(t);
        for (const Symbols& br : branches) {
            // Branch entries are copied back in branch order, so for a name present in several
            // branches the else branch's kind is the one kept; the step below then overrides the
            // newly stored names.
            for (const auto& [name, how] : br.loads) sym.loads[name] = how;
            sym.stores.insert(br.stores.begin(), br.stores.end());
        }
        // In a nested frame whose parent knows the name the result is Alias, which collect does
        // not report.
        for (std::string_view name : stored)
            sym.loads[name] = sym.parent && sym.parent->find_ref(name) ? Load::Alias : Load::Resolve;
    }

    // Walks a filter chain from the outermost filter inward through `input`, visiting only each
    // filter's arguments; the chain ends at the null input of a block's innermost filter.
    void visit_filter_args(Symbols& sym, const FilterExpr* f) {
        for (; f; f = static_cast<const FilterExpr*>(f->input)) visit_args(sym, f->args);
    }

    // Visits only what runs in this frame; the bodies of loops and blocks are frames of their own,
    // which children handles after this frame is complete.
    void visit_stmt(Symbols& sym, const Stmt* s) {
        switch (s->kind) {
            case StmtKind::Text: return;
            case StmtKind::Print:
            case StmtKind::Do: visit_expr(sym, static_cast<const PrintStmt*>(s)->expr); return;
            case StmtKind::If: {
                auto* i = static_cast<const IfStmt*>(s);
                Span<Branch> elifs{i->branches.data + 1, i->branches.size - 1};
                visit_if(sym, i->branches[0].test, i->branches[0].body, elifs, i->else_body);
                return;
            }
            // Only the iterable is read in the enclosing frame; the target and the body belong to
            // the loop frame.
            case StmtKind::For: visit_expr(sym, static_cast<const ForStmt*>(s)->iter); return;
            case StmtKind::Set: {
                auto* st = static_cast<const SetStmt*>(s);
                // The value is visited before the target, so in `set x = x + 1` x is read
                // (Resolve) before the store sees it, and it keeps that entry.
                visit_expr(sym, st->value);
                visit_target(sym, st->target, false);
                return;
            }
            // The captured body is a child frame; only the assigned name lands in this frame.
            case StmtKind::SetBlock: visit_target(sym, static_cast<const SetBlockStmt*>(s)->target, false); return;
            case StmtKind::With:
                // The values are read outside; the targets bind inside the with frame.
                for (const Expr* v : static_cast<const WithStmt*>(s)->values) visit_expr(sym, v);
                return;
            // The filter arguments are read here and again in the block's own frame.
            case StmtKind::FilterBlock: visit_filter_args(sym, static_cast<const FilterBlockStmt*>(s)->filter); return;
            case StmtKind::Autoescape: return;  // a frame of its own
        }
    }

    // Frames nested in `body` (loops, with, filter and set blocks), each seeing
    // the completed table of its parent.
    void children(const Symbols& sym, Body body) {
        // If bodies are not frames, so their nested blocks hang off the same table.
        for (const Stmt* s : body) {
            switch (s->kind) {
                case StmtKind::If: {
                    auto* i = static_cast<const IfStmt*>(s);
                    for (const Branch& b : i->branches) children(sym, b.body);
                    children(sym, i->else_body);
                    break;
                }
                case StmtKind::Autoescape: {
                    auto* a = static_cast<const AutoescapeStmt*>(s);
                    frame(sym, a->body, [&](Symbols& f) { visit_expr(f, a->value); });
                    break;
                }
                case StmtKind::For: visit_for(sym, static_cast<const ForStmt*>(s)); break;
                case StmtKind::With: {
                    auto* w = static_cast<const WithStmt*>(s);
                    frame(sym, w->body, [&](Symbols& f) {
                        for (const Expr* t : w->targets) visit_target(f, t, true);
                    });
                    break;
                }
                case StmtKind::FilterBlock: {
                    auto* fb = static_cast<const FilterBlockStmt*>(s);
                    frame(sym, fb->body, [&](Symbols& f) { visit_filter_args(f, fb->filter); });
                    break;
                }
                case StmtKind::SetBlock: {
                    auto* sb = static_cast<const SetBlockStmt*>(s);
                    frame(sym, sb->body, [&](Symbols& f) { visit_filter_args(f, sb->filter); });
                    break;
                }
                default: break;
            }
        }
    }

    // A frame nested in `parent` that runs `body`; `enter` visits what the
    // frame binds or reads before its body runs.
    template <class Enter>
    void frame(const Symbols& parent, Body body, Enter&& enter) {
        Symbols sym(&parent);
        enter(sym);
        visit_body(sym, body);
        collect(sym);
        children(sym, body);
    }

    // A loop's frame; its else body and its filter have frames of their own,
    // the filter's inside the loop's.
    void visit_for(const Symbols& sym, const ForStmt* f) {
        // Example: in `{% for i in xs %}{{ y }}{% endfor %}{% set y = 1 %}` the root table already
        // holds y (Undefined) when this frame is built, so the loop's read of y finds it and y is
        // not reported.
        Symbols loop(&sym);
        // Binding `loop` as a parameter keeps reads of it out of the result.
        if (f->body_uses_loop || f->recursive) loop.declare_parameter("loop");
        // The target binds before the body, so reads of it inside the body are never reported.
        visit_target(loop, f->target, true);
        visit_body(loop, f->body);
        // The else frame hangs off the enclosing frame, not the loop, so the loop target is not
        // bound there.
        if (!f->else_body.empty()) frame(sym, f->else_body, [](Symbols&) {});
        if (f->filter) {
            // The filter frame sits inside the loop frame, binds the target again, and is
            // collected before the loop frame.
            Symbols test(&loop);
            visit_target(test, f->target, true);
            visit_expr(test, f->filter);
            collect(test);
        }
        collect(loop);
        // Frames nested in the body hang off the loop frame.
        children(loop, f->body);
    }
};

}  // namespace

// The same name can be collected from several frames, so the result is sorted and duplicates are
// dropped.
std::vector<std::string> undeclared_names(Body body) {
    Analyzer a;
    a.root(body);
    std::sort(a.result.begin(), a.result.end());
    a.result.erase(std::unique(a.result.begin(), a.result.end()), a.result.end());
    return std::move(a.result);
}

}  // namespace vantrel::engine::detail
