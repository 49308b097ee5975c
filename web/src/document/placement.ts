// Where a newly inserted item lands. Every insert starts from its own spot;
// when that spot would put its box over an item already shown, it takes the
// nearest spot of the part of the page the teacher sees where its whole box
// is clear. Only a page with no such room left makes it cover something: it
// then goes where it covers least, never hiding an item whole, and the
// caller is told so, to tell the teacher.
// The page as placement reads it, the spot search and the group insert live
// in modules of their own; this one gathers their names.
export { hidesTexts, insertRoom, occupiedBoxes, pickerCardHeight, readTextPart, visiblePageArea, type Box, type DrawnHeights, type Middle, type Shown } from "./shownBoxes";
export { freeSpot, intersection, MAX_OVERLAP, overlapShare, perArea, placeBox, PLACEMENT_STEP, untouchedSpot, type Placement } from "./spotSearch";
export { landNewItems, placeInsert, placeNewItems } from "./groupInsert";
