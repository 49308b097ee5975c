// The three ready-made notebooks offered to a new teacher. Opening one never
// opens it in place: the library saves a copy under a new id and opens that.
import { defaultClassroomTimer, emptyStemTools } from "../document/build";
import type { BeautifiedItem, LessonDocument, Page, Shape, Stroke, TextBox } from "../document/types";
import { strokeBounds } from "../ink/geometry";
import type { DemoLesson } from "../services/lessons";

type Point = readonly [number, number];

function stroke(
  id: string,
  tool: Stroke["tool"],
  color: string,
  width: number,
  points: readonly Point[],
  pressures: number | readonly number[] = 0.5,
): Stroke {
  const flat = points.flatMap(([x, y], i) => [x, y, typeof pressures === "number" ? pressures : pressures[i]]);
  return { id, tool, color, width, layer: "base", bbox: strokeBounds(flat), points: flat };
}

const text = (id: string, x: number, y: number, width: number, fontSize: number, color: string, body: string): TextBox => ({
  id,
  x,
  y,
  width,
  text: body,
  color,
  fontSize,
});

function beautified(
  fields: Pick<BeautifiedItem, "id" | "x" | "y" | "width" | "height" | "text" | "latex" | "fontSize" | "color">,
  source: Stroke,
): BeautifiedItem {
  return {
    ...fields,
    isFormula: fields.latex !== null,
    fontStyle: "patrick",
    candidates: [fields.text],
    engineUsed: "apple_vision",
    originalStrokes: [source],
  };
}

// Samples are stored as the first release wrote them: without the widget
// arrays, which the copy gets when it is read back.
type SamplePage = Omit<Page, "geometry" | "graphs" | "varTables" | "calculators">;

function page(
  id: string,
  name: string,
  paper: string,
  content: Partial<Pick<Page, "strokes" | "shapes" | "texts" | "beautifiedItems">> = {},
): SamplePage {
  return {
    id,
    name,
    width: 1280,
    height: 820,
    paper,
    backgroundAsset: null,
    strokes: content.strokes ?? [],
    shapes: content.shapes ?? [],
    texts: content.texts ?? [],
    beautifiedItems: content.beautifiedItems ?? [],
    images: [],
    threeDItems: [],
    webVideos: [],
  };
}

function sample(id: string, title: string, updatedAtMs: number, pages: SamplePage[], infinite: SamplePage): DemoLesson {
  const doc = {
    schemaVersion: 2,
    id,
    title,
    mode: "paged",
    activePageIndex: 0,
    updatedAtMs,
    pages,
    infiniteBoard: infinite,
    stemTools: emptyStemTools(),
    classroomTimer: defaultClassroomTimer(),
  };
  return { id, title, doc: doc as unknown as LessonDocument };
}

const base: Shape = {
  id: "sh_d01_01",
  kind: "polygon",
  color: "#475569",
  width: 1.8,
  dashed: true,
  points: [240, 480, 320, 410, 590, 410, 520, 480],
};

export const DEMO_LESSONS: readonly DemoLesson[] = [
  sample(
    "les_demo_01_hinh_hoc_khong_gian",
    "Toán 12 — Hình chóp S.ABCD & Thể tích khối đa diện",
    1_796_400_000_000,
    [
      page("pg_demo01_01", "Trang 1 — Phác thảo hình chóp", "grid_5mm", {
        strokes: [
          stroke("st_d01_01", "pen", "#0f172a", 2.4, [[380, 140], [240, 480], [520, 480], [380, 140]], [0.58, 0.64, 0.61, 0.56]),
          stroke("st_d01_02", "pen", "#2563eb", 2.2, [[380, 140], [380, 290], [380, 440]], [0.55, 0.6, 0.59]),
          stroke("st_d01_03", "highlighter", "#f59e0b", 14, [[640, 182], [810, 180], [980, 184]]),
        ],
        shapes: [base],
        texts: [
          text(
            "tx_d01_01", 640, 96, 540, 18, "#0f172a",
            "Bài toán trọng tâm: Cho hình chóp đều S.ABCD có cạnh đáy bằng a và chiều cao SH vuông góc với mặt phẳng đáy.",
          ),
          text(
            "tx_d01_02", 640, 280, 540, 16, "#334155",
            "Mẹo trình bày trên lớp: dùng bút nét đứt biểu diễn cạnh khuất AD, CD và đường cao SH để người học nhìn rõ góc giữa cạnh bên và mặt đáy.",
          ),
        ],
        beautifiedItems: [
          beautified(
            {
              id: "bt_d01_01", x: 640, y: 156, width: 360, height: 48, fontSize: 24, color: "#0f172a",
              text: "V = (1/3) * S_đáy * h",
              latex: "V = \\frac{1}{3} S_{\\text{đáy}} \\cdot h",
            },
            stroke("st_orig_01", "pen", "#0f172a", 2.2, [[644, 162], [668, 196], [740, 174]]),
          ),
        ],
      }),
      page("pg_demo01_02", "Trang 2 — Bảng đen tóm tắt nhanh", "blackboard", {
        strokes: [stroke("st_d01_04", "pen", "#f8fafc", 2.8, [[120, 182], [270, 180], [420, 186]])],
        texts: [
          text("tx_d01_03", 120, 110, 860, 22, "#f8fafc", "Chế độ Dạy học — Bảng đen giữ tương phản cao khi chiếu máy chiếu"),
        ],
      }),
    ],
    page("pg_demo01_inf", "Bảng vô hạn", "grid_5mm"),
  ),
  sample(
    "les_demo_02_ghi_chu_cornell",
    "Phương pháp ghi chú Cornell & Kế hoạch tuần hiệu quả",
    1_796_400_060_000,
    [
      page("pg_demo02_01", "Trang 1 — Ghi chú Cornell", "cornell", {
        strokes: [
          stroke("st_d02_01", "pen", "#1e293b", 2, [[340, 152], [480, 150], [620, 156]]),
          stroke("st_d02_02", "highlighter", "#fde047", 16, [[64, 200], [152, 198], [240, 204]]),
        ],
        texts: [
          text("tx_d02_01", 56, 140, 220, 17, "#1d4ed8", "3 nguyên tắc cốt lõi"),
          text(
            "tx_d02_02", 340, 176, 860, 17, "#0f172a",
            "1. Ghi ý chính súc tích trong lúc đọc hoặc nghe giảng thay vì chép nguyên văn. 2. Đặt câu hỏi gợi nhớ ở cột trái ngay trong ngày. 3. Viết lại đoạn tóm tắt ngắn bằng ngôn từ của chính mình ở cuối trang để kiểm tra mức độ hiểu thật.",
          ),
          text(
            "tx_d02_03", 56, 710, 1140, 16, "#334155",
            "Tóm tắt cuối trang: Chia trang thành 3 vùng giúp tách bạch việc ghi nhận thông tin với bước tự vấn và hệ thống hóa kiến thức trước kỳ thi hoặc cuộc họp.",
          ),
        ],
        beautifiedItems: [
          beautified(
            {
              id: "bt_d02_01", x: 340, y: 106, width: 440, height: 40, fontSize: 22, color: "#0f172a",
              text: "Ôn tập chủ động bằng phương pháp Cornell",
              latex: null,
            },
            stroke("st_orig_d02_01", "pen", "#0f172a", 2, [[344, 118], [452, 112], [560, 138]]),
          ),
        ],
      }),
      page("pg_demo02_02", "Trang 2 — Kế hoạch tuần", "planner_weekly", {
        strokes: [stroke("st_d02_03", "pen", "#15803d", 2.4, [[96, 222], [108, 232], [128, 210]])],
        texts: [
          text(
            "tx_d02_04", 72, 706, 1120, 16, "#0f172a",
            "Ưu tiên tuần: Hoàn thành đề cương ôn tập chương 3, tổng hợp câu hỏi thảo luận nhóm và xuất bản PDF gửi tài liệu học tập trước tối Thứ Sáu.",
          ),
        ],
      }),
    ],
    page("pg_demo02_inf", "Bảng vô hạn", "dots_5mm"),
  ),
  sample(
    "les_demo_03_on_tap_vat_ly_ai",
    "Vật lý 12 — Đồ thị Dao động điều hòa & Ôn tập công thức",
    1_796_400_120_000,
    [
      page("pg_demo03_01", "Trang 1 — Đồ thị li độ x(t)", "stem_axes", {
        strokes: [
          stroke(
            "st_d03_01", "pen", "#2563eb", 2.6,
            [[180, 410], [280, 290], [380, 410], [480, 530], [580, 410], [680, 290], [780, 410], [880, 530], [980, 410]],
            [0.58, 0.6, 0.62, 0.64, 0.66, 0.64, 0.62, 0.6, 0.58],
          ),
          stroke("st_d03_02", "pen", "#b91c1c", 2, [[280, 410], [280, 350], [280, 290]]),
        ],
        texts: [
          text(
            "tx_d03_01", 96, 74, 1080, 17, "#0f172a",
            "Dao động điều hòa: Khoanh tròn công thức hoặc đồ thị bằng công cụ Lasso để hỏi trợ lý AI BYOK giải thích từng đại lượng khi cần ôn tập sâu.",
          ),
          text(
            "tx_d03_02", 96, 640, 1080, 16, "#334155",
            "Lưu ý dấu pha ban đầu: tại vị trí cân bằng đi theo chiều dương thì pha ban đầu bằng -pi/2; đi theo chiều âm thì pha ban đầu bằng +pi/2.",
          ),
        ],
        beautifiedItems: [
          beautified(
            {
              id: "bt_d03_01", x: 96, y: 146, width: 460, height: 46, fontSize: 24, color: "#1d4ed8",
              text: "x(t) = A cos(omega * t + phi)",
              latex: "x(t) = A \\cos(\\omega t + \\varphi)",
            },
            stroke("st_orig_d03_01", "pen", "#1d4ed8", 2.2, [[100, 154], [180, 186], [260, 152]]),
          ),
        ],
      }),
    ],
    page("pg_demo03_inf", "Bảng vô hạn", "stem_axes"),
  ),
];

export function demoById(id: string): DemoLesson | undefined {
  return DEMO_LESSONS.find((d) => d.id === id);
}
