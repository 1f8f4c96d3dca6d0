#pragma once
// Syntax tree of a compiled template. Nodes live in the program's arena and
// hold views into the source (or into arena copies of decoded text); every
// node carries the line it starts on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vantrel/engine/builtins.h"
#include "vantrel/engine/environment.h"
#include "vantrel/engine/value.h"

namespace vantrel::engine::detail {

struct UserFilterEntry;  // a registered user filter, see program.h

template <class T>
struct Span {
    T* data = nullptr;
    std::uint32_t size = 0;
    T* begin() const { return data; }
    T* end() const { return data + size; }
    bool empty() const { return size == 0; }
    T& operator[](std::size_t i) const { return data[i]; }
};

// Bump allocator; the first block is inline so small templates cost no
// extra allocation. Only trivially destructible objects (and ConstExpr,
// destroyed by the program through its own list) go in here.
class Arena {
public:
    Arena() : cur_(inline_), end_(inline_ + sizeof inline_) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // Called for every node, so the common case is a few instructions inline
    // and everything else sits in grow().
    void* allocate(std::size_t n, std::size_t align) {
        if (align <= kGrain) {
            // Sizes are rounded to the grain, so cur_ stays aligned for every
            // node and needs no padding; n and align are constants at most calls.
            n = (n + kGrain - 1) & ~(kGrain - 1);
            if (n <= static_cast<std::size_t>(end_ - cur_)) {
                std::byte* p = cur_;
                cur_ = p + n;
                return p;
            }
            return grow(n, align);
        }
        n = (n + kGrain - 1) & ~(kGrain - 1);  // keeps cur_ on the grain for the path above
        const std::size_t pad = -reinterpret_cast<std::uintptr_t>(cur_) & (align - 1);  // align: a power of two
        if (n + pad <= static_cast<std::size_t>(end_ - cur_)) {
            std::byte* p = cur_ + pad;
            cur_ = p + n;
            return p;
        }
        return grow(n, align);
    }

    template <class T, class... A>
    T* make(A&&... a) {
        return new (allocate(sizeof(T), alignof(T))) T{std::forward<A>(a)...};
    }

    template <class T>
    Span<T> copy(const T* src, std::size_t n) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (n == 0) return {};
        T* p = static_cast<T*>(allocate(sizeof(T) * n, alignof(T)));
        // Lists are mostly a few items long: copying them here spares the
        // library call.
        if (n <= 4) {
            p[0] = src[0];
            if (n > 1) p[1] = src[1];
            if (n > 2) p[2] = src[2];
            if (n > 3) p[3] = src[3];
        } else {
            std::memcpy(static_cast<void*>(p), src, sizeof(T) * n);
        }
        return {p, static_cast<std::uint32_t>(n)};
    }

    std::string_view copy_text(std::string_view s) {
        if (s.empty()) return {};
        char* p = static_cast<char*>(allocate(s.size(), 1));
        std::memcpy(p, s.data(), s.size());
        return {p, s.size()};
    }

private:
    static constexpr std::size_t kGrain = 8;
    alignas(16) std::byte inline_[8192];
    std::byte* cur_;
    std::byte* end_;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;

    // Kept out of line so that allocate() stays small enough to inline.
    [[gnu::noinline]] void* grow(std::size_t n, std::size_t align) {
        const std::size_t size = std::max<std::size_t>(n + align, 16384);
        blocks_.emplace_back(new std::byte[size]);  // no zeroing: every byte is written before use
        std::byte* block = blocks_.back().get();
        std::byte* p = block + (-reinterpret_cast<std::uintptr_t>(block) & (align - 1));
        cur_ = p + n;
        end_ = block + size;
        return p;
    }
};

enum class ExprKind : std::uint8_t {
    Const,
    Name,
    Attr,
    Item,
    Slice,
    Call,
    Filter,
    Test,
    Neg,
    Pos,
    Not,
    Binary,
    And,
    Or,
    Concat,
    Compare,
    Cond,
    List,
    Tuple,
    Dict,
    NSRef,
    LoopAttr,  // `loop.index` and the like in a loop that keeps no loop object (an AttrExpr)
};

// What `loop.<name>` reads, named once by the parser rather than compared
// as text at every read.
enum class LoopAttr : std::uint8_t {
    None,
    Index,
    Index0,
    Revindex,
    Revindex0,
    First,
    Last,
    Length,
    Depth,
    Depth0,
    Previtem,
    Nextitem,
};
LoopAttr loop_attr_of(std::string_view name);  // None for a name the loop does not have

enum class BinOp : std::uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow };
enum class CmpOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };

struct Expr {
    ExprKind kind;
    std::uint16_t depth;  // height of the subtree, bounded by the parser
    int line;
};

struct ConstExpr : Expr {
    Value value;
    ConstExpr* next_const;  // chain through which the program destroys values
};

struct NameExpr : Expr {
    std::string_view name;
};

struct AttrExpr : Expr {  // obj.name
    Expr* obj;
    std::string_view name;
    LoopAttr loop_attr;  // set when obj is the name `loop`
};

struct ItemExpr : Expr {  // obj[key]; key may be a SliceExpr
    Expr* obj;
    Expr* key;
};

struct SliceExpr : Expr {  // start:stop:step, each optional
    Expr* start;
    Expr* stop;
    Expr* step;
};

struct Keyword {
    std::string_view name;
    Expr* value;
};

struct Args {
    Span<Expr*> positional;
    Span<Keyword> keyword;
    Expr* dyn_args;    // *expr
    Expr* dyn_kwargs;  // **expr
};

struct CallExpr : Expr {
    Expr* callee;
    Args args;
};

struct FormatPlan;  // format_plan.h

struct FilterExpr : Expr {  // input | name(args); input null for filter blocks
    Expr* input;
    std::string_view name;
    Args args;
    // Resolved by the parser: a user filter (it shadows a built-in of the same
    // name; the program keeps the environment state it points into alive) or
    // else a built-in. Both null: an unknown name, which fails only when run.
    const FilterSpec* spec;
    const UserFilterEntry* user;
    // `format` of a constant string with positional arguments only: the
    // format read at compile time (null when the filter reads it itself).
    const FormatPlan* format_plan;
};

struct TestExpr : Expr {  // input is [not] name(args)
    Expr* input;
    std::string_view name;
    Args args;
    bool negated;
    const TestFn* fn;  // resolved by the parser; null: look up when it runs
};

struct UnaryExpr : Expr {  // Neg, Pos, Not
    Expr* operand;
};

struct BinaryExpr : Expr {  // Binary (op), And, Or
    BinOp op;
    Expr* left;
    Expr* right;
};

struct ConcatExpr : Expr {
    Span<Expr*> parts;
};

struct Operand {
    CmpOp op;
    Expr* expr;
};

struct CompareExpr : Expr {
    Expr* first;
    Span<Operand> ops;
};

struct CondExpr : Expr {  // then if test else otherwise
    Expr* test;
    Expr* then;
    Expr* otherwise;  // may be null
};

struct ListExpr : Expr {  // List and Tuple
    Span<Expr*> items;
};

struct DictItem {
    Expr* key;
    Expr* value;
};

struct DictExpr : Expr {
    Span<DictItem> items;
};

struct NSRefExpr : Expr {  // ns.attr as an assignment target
    std::string_view name;
    std::string_view attr;
};

enum class StmtKind : std::uint8_t { Text, Print, If, For, Set, SetBlock, With, FilterBlock, Autoescape, Do };

struct Stmt {
    StmtKind kind;
    int line;
};

using Body = Span<Stmt*>;

struct TextStmt : Stmt {
    std::string_view text;
};

struct PrintStmt : Stmt {  // also Do
    Expr* expr;
};

struct Branch {
    Expr* test;
    Body body;
};

struct IfStmt : Stmt {
    Span<Branch> branches;  // if, then each elif
    Body else_body;
};

struct ForStmt : Stmt {
    Expr* target;
    Expr* iter;
    Expr* filter;  // may be null
    bool recursive;
    bool body_uses_loop;  // the body reads the name `loop` somewhere
    // The body reads this loop's `loop` only as `loop.<attribute>` (LoopAttr
    // nodes, answered from the running loop's position): no loop object.
    bool loop_state_only;
    Body body;
    Body else_body;
};

struct SetStmt : Stmt {
    Expr* target;
    Expr* value;
};

struct SetBlockStmt : Stmt {
    Expr* target;
    FilterExpr* filter;  // may be null; the innermost filter has a null input
    Body body;
};

struct WithStmt : Stmt {
    Span<Expr*> targets;
    Span<Expr*> values;
    Body body;
};

struct FilterBlockStmt : Stmt {
    FilterExpr* filter;
    Body body;
};

struct AutoescapeStmt : Stmt {
    Expr* value;
    Body body;
};

}  // namespace vantrel::engine::detail
