import { updateActivePage } from "../document/edit";
import type { GeometryObject, LessonDocument } from "../document/types";

/** The lesson with the shown page's construction replaced by one computed from it. */
export function withGeometry(doc: LessonDocument, change: (list: GeometryObject[]) => GeometryObject[]): LessonDocument {
  return updateActivePage(doc, (page) => {
    const geometry = change(page.geometry);
    return geometry === page.geometry ? page : { ...page, geometry };
  });
}
