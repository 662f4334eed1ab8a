// The statistical measures of a column of numbers.

#pragma once

#include <vector>

#include "value/record.h"

namespace velmor::action::shaping {

// All are zero for an empty column.
struct Measures {
  double count = 0;
  double max = 0;
  double min = 0;
  double mean = 0;
  double median = 0;
  double standard_deviation = 0;  // Of the population.
  std::vector<double> mode;       // Ascending; empty when no value stands out.
  double sum = 0;

  static constexpr auto kFields = Fields(
      Field("Count", &Measures::count), Field("Max", &Measures::max), Field("Min", &Measures::min),
      Field("Mean", &Measures::mean), Field("Average", &Measures::mean),
      Field("Median", &Measures::median), Field("StandardDeviation", &Measures::standard_deviation),
      Field("Mode", &Measures::mode), Field("Sum", &Measures::sum));
};

class Column {
 public:
  // Takes numbers, booleans, times, and texts or bytes that spell a number; ignores anything else.
  void Add(const Value& value);

  Measures Measure() const;

 private:
  std::vector<double> numbers_;
};

}  // namespace velmor::action::shaping
