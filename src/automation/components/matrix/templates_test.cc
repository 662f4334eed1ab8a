/*
 * Checks templates by their pixels. Sketch turns five rows of a picture into text, to compare the
 * shapes painted in one colour, while Pixels gives the whole picture as bytes, to show that two
 * calls draw the same. Expected shapes therefore depend on the small faces and on the columns and
 * baselines that the draw functions use.
 */
#include "automation/components/matrix/templates.h"

#include "automation/components/matrix/drawing.h"
#include "base/environment_testing.h"
#include "support/expect.h"

namespace velmor::matrix {
namespace {

using Rows = std::vector<std::string>;

// Five rows of a picture, with "#" where it has that colour.
Rows Sketch(const image::Image& picture, size_t first_row, image::Color color) {
  // The picture must be 16 pixels wide and reach at least five rows below `first_row`, since the
  // index runs on through its pixels row after row.
  Rows rows(5);
  for (size_t index = 0; index < rows.size() * 16; ++index) {
    rows[index / 16] += picture.Pixels()[first_row * 16 + index] == color ? '#' : '.';
  }
  return rows;
}

std::string Pixels(std::string_view name, std::string_view value, std::string_view color = "auto") {
  return ToPixelArray(MUST(DrawTemplate(name, value, color)));
}

TEST(TemplatesTest, PlacesTheDigitsOfNumbers) {
  const struct {
    std::string_view name, value;
    std::string top_row, middle_row;
  } cases[] = {
      {"TempC", "22.46", "..###.###...###.", "..###.###...###."},
      {"TempC", "5", "......###...###.", "......###...#.#."},
      {"TempC", "-12.5", ".....#.###...###", "##...#.###...###"},
      {"TempF", "100", ".#.###.###...###", ".#.#.#.#.#...#.#"},
      {"Humid", "100", "......#.###.###.", "......#.#.#.#.#."},
      {"Pressure", "1013.25", "..#.###...#.###.", "..#.#.#...#.###."},
      {"CO2", "415", "....#.#...#.###.", "....###...#.###."},
      // Read as numbers, and written as such readings have always been shown: " NaN", " Inf".
      {"TempC", "nan", "......###.###...", "......#.#.#.#..."},
      {"Humid", "inf", "........###.....", "........#.#....."},
      {"TempC", "-inf", "...###..........", "##.#.#.........."},
      {"CO2", "NaN", "....###.###.....", "....#.#.#.#....."},
  };
  for (const auto& [name, value, top_row, middle_row] : cases) {
    // A fixed colour keeps the rating out of this test, so one sketch colour serves readings of
    // every range. Row 10 is the top of digits whose baseline is 15.
    const Rows rows = Sketch(MUST(DrawTemplate(name, value, "Teal")), 10, {0, 128, 128});
    EXPECT_EQ(rows[0], top_row) << name << " " << value;
    // The middle row tells a minus sign from a blank: "-12.5" begins with "##" here and with dark
    // pixels in the top row.
    EXPECT_EQ(rows[2], middle_row) << name << " " << value;
  }
}

TEST(TemplatesTest, ColoursFollowTheReadingWithExactBounds) {
  const struct {
    std::string_view name, low, lowest_usual, highest_usual, high;
  } cases[] = {
      {"TempC", "9.9", "10", "30", "30.1"},       {"TempF", "49.9", "50", "86", "86.1"},
      {"Humid", "49.9", "50", "90", "90.1"},      {"CO2", "799", "800", "2000", "2001"},
      {"Pressure", "799", "800", "1200", "1201"},
  };
  for (const auto& [name, low, lowest_usual, highest_usual, high] : cases) {
    SCOPED_TRACE(name);
    // Drawing the same value again with the colour named must give identical bytes, so the test
    // needs no expected picture and no knowledge of the icon.
    EXPECT_EQ(Pixels(name, low), Pixels(name, low, "blue"));
    EXPECT_EQ(Pixels(name, lowest_usual), Pixels(name, lowest_usual, "green"));
    EXPECT_EQ(Pixels(name, highest_usual), Pixels(name, highest_usual, "green"));
    EXPECT_EQ(Pixels(name, high), Pixels(name, high, "red"));
  }
}

TEST(TemplatesTest, TheDoorShowsAWordOnlyForAKnownStateAndColour) {
  EXPECT_EQ(Sketch(MUST(DrawTemplate("Door", "true", "auto")), 10, {255, 69, 58}),
            (Rows{"..#..###.##.###.",  //
                  ".#.#.#.#.#..#.#.",  //
                  ".#.#.###.##.#.#.",  //
                  ".#.#.#...#..#.#.",  //
                  "..#..#...##.#.#."}));
  EXPECT_EQ(Sketch(MUST(DrawTemplate("Door", "0", "auto")), 10, {5, 221, 113})[0],
            ".##.#..#...##.##");
  // An unknown state paints no word, and an unknown colour name is transparent. Both leave the
  // bare icon and so must agree.
  EXPECT_EQ(Pixels("Door", "Open"), Pixels("Door", "open", "Auto"));
}

TEST(TemplatesTest, OnlyMomentsWithAZoneAreShownInLocalTime) {
  // Tokyo is nine hours ahead of UTC, so 16:05 UTC on 30 April is 01:05 on 1 May, and a missing
  // conversion would change both the month and the day.
  const ScopedLocalZone zone("Asia/Tokyo");
  const image::Image date = MUST(DrawTemplate("Date", "2024-04-30T16:05:00.5Z", "auto"));
  EXPECT_EQ(Sketch(date, 1, {0, 0, 0}), (Rows{"..#...#..#..#.#.",  //
                                              "..##.##.#.#.#.#.",  //
                                              "..#.#.#.###.#.#.",  //
                                              "..#...#.#.#..#..",  //
                                              "..#...#.#.#..#.."}));
  EXPECT_EQ(Sketch(date, 9, {0, 0, 0})[0], "....###....#....");
  // Without a zone the value stays as written; a conversion from UTC would move it to 2 May.
  EXPECT_EQ(Pixels("Date", "2024-05-01 23:59:59.9"), ToPixelArray(date));
  EXPECT_EQ(Pixels("Date", "2024-05-01"), ToPixelArray(date));

  // 18:05 at +02:00 is 16:05 UTC, again 01:05 in Tokyo.
  const image::Image time = MUST(DrawTemplate("Time", "2024-04-30T18:05:00+02:00", "auto"));
  // Row 4 is the middle of the hour "01", and row 10 below is the second row of the minutes "05".
  EXPECT_EQ(Sketch(time, 2, {255, 255, 255})[2], ".......#.#...#..");
  EXPECT_EQ(Sketch(time, 9, {255, 255, 255})[1], ".......#.#.#....");
  EXPECT_EQ(Pixels("Time", "01:05"), ToPixelArray(time));
  EXPECT_EQ(Pixels("Time", "01:05:59"), ToPixelArray(time));
}

TEST(TemplatesTest, RefusesValuesOfAnotherKind) {
  // Names are matched with their case, and this error comes before the drawing, hence without the
  // "failed when drawing" prefix.
  EXPECT_EQ(ErrorText(DrawTemplate("tempc", "1", "auto")), "template unavailable");
  // The blank in front is not trimmed.
  EXPECT_EQ(ErrorText(DrawTemplate("TempC", " 1", "auto")),
            R"(failed when drawing: parsing " 1": invalid syntax)");
  // The message lists the forms in the order they are tried, with the template's own short form
  // last.
  EXPECT_EQ(ErrorText(DrawTemplate("Date", "2024/05/06", "auto")),
            "failed when drawing: datetime string 2024/05/06 should be instead in one of the "
            R"(following formats: ["2006-01-02T15:04:05Z07:00", "2006-01-02T15:04:05Z", )"
            R"("2006-01-02 15:04:05.999999999", "2006-01-02 15:04:05", "2006-01-02"])");
}

}  // namespace
}  // namespace velmor::matrix
