#pragma once
// The four order comparisons shared by expressions and legacy filters.
namespace cartoweave {

enum class Relation { Less, LessEqual, Greater, GreaterEqual };

inline bool holds(Relation r, double a, double b) {
    switch (r) {
    case Relation::Less:
        return a < b;
    case Relation::LessEqual:
        return a <= b;
    case Relation::Greater:
        return a > b;
    case Relation::GreaterEqual:
        return a >= b;
    }
    return false;
}

// `cmp` is a three-way comparison: negative, zero or positive.
inline bool holds(Relation r, int cmp) { return holds(r, static_cast<double>(cmp), 0.0); }

}  // namespace cartoweave
