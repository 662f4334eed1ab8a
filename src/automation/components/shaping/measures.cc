/*
 * Collects the values that read as a number and derives the measures from them. Add converts and
 * stores, and Measure sorts a copy for the median and the mode, so the column keeps its order and
 * can take more values afterwards.
 */
#include "automation/components/shaping/measures.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/numbers.h"
#include "value/convert.h"

namespace velmor::action::shaping {
namespace {

std::optional<double> ToNumber(const Value& value) {
  if (value.IsText() || value.IsBytes()) return ToOptional(ParseFloat(val::Binary(value)));
  if (value.IsNumber() || value.IsBool() || value.IsTime() || value.IfDecimal() != nullptr) {
    return val::Float(value);
  }
  return std::nullopt;
}

// With NaN first, since sorting needs an order that holds for every pair.
bool Ascending(double a, double b) { return a < b || (std::isnan(a) && !std::isnan(b)); }

// Needs at least one value. For {1, 2, 3, 4} the middle is 2, which gives (2 + 3) / 2 = 2.5.
double Median(const std::vector<double>& sorted) {
  const size_t middle = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Walks the runs of equal values, which lie side by side only because the input is sorted.
std::vector<double> Mode(const std::vector<double>& sorted) {
  std::vector<double> most_frequent;
  size_t highest = 0;

  for (auto run = sorted.begin(); run != sorted.end();) {
    // The search starts behind the run's first value, so a NaN, unequal even to itself, forms a
    // run of one and the loop still advances.
    const auto next = std::find_if(run + 1, sorted.end(), [run](double x) { return x != *run; });
    const auto frequency = static_cast<size_t>(next - run);
    if (frequency > highest) most_frequent.clear();
    if (frequency >= highest) most_frequent.push_back(*run);
    highest = std::max(highest, frequency);
    run = next;
  }

  // {1, 1, 2, 2} gives 2 * 2 == 4, so no value stands out; {7, 7} is a single run and keeps its 7.
  const bool all_alike = most_frequent.size() * highest == sorted.size();
  return all_alike && most_frequent.size() > 1 ? std::vector<double>() : most_frequent;
}

}  // namespace

void Column::Add(const Value& value) {
  if (const std::optional<double> number = ToNumber(value)) numbers_.push_back(*number);
}

Measures Column::Measure() const {
  Measures measures;
  // Without this, the mean would divide by zero and the median would read outside the vector.
  if (numbers_.empty()) return measures;

  measures.count = static_cast<double>(numbers_.size());
  measures.max = std::ranges::max(numbers_);
  measures.min = std::ranges::min(numbers_);
  measures.sum = std::accumulate(numbers_.begin(), numbers_.end(), 0.0);
  measures.mean = measures.sum / measures.count;

  double squares = 0;
  for (const double x : numbers_) squares += (x - measures.mean) * (x - measures.mean);
  measures.standard_deviation = std::sqrt(squares / measures.count);

  std::vector<double> sorted = numbers_;
  std::ranges::sort(sorted, Ascending);
  measures.median = Median(sorted);
  measures.mode = Mode(sorted);
  return measures;
}

}  // namespace velmor::action::shaping
