// Feedback of the preview is kept, not sent.
import type { FeedbackPort } from "../ports/types";
import { run, type PreviewContext } from "./context";

export function previewFeedbackPort(ctx: PreviewContext): FeedbackPort {
  return {
    submit: (input) =>
      run(() => {
        const clientId = ctx.previewId("vlf");
        const feedbackId = ctx.previewId("fb");
        ctx.state.feedbackSubmitted.push({
          clientId,
          category: input.category,
          message: input.message,
          rating: input.rating,
          includeDiagnostics: input.includeDiagnostics,
        });
        return {
          status: "sent" as const,
          feedbackId,
          clientId,
          queued: false,
          idempotent: false,
          queueSize: ctx.state.feedbackQueue.length,
          message: "Đã gửi phản hồi thành công. Cảm ơn bạn đã góp ý cho Vellora!",
        };
      }),
    listQueue: () => run(() => ctx.state.feedbackQueue.map((item) => ({ ...item }))),
    retryQueue: () =>
      run(() => {
        const sent = ctx.state.feedbackQueue.length;
        for (const item of ctx.state.feedbackQueue) {
          ctx.state.feedbackSubmitted.push({
            clientId: item.clientId,
            category: item.category,
            message: item.message,
            rating: null,
            includeDiagnostics: false,
          });
        }
        ctx.state.feedbackQueue = [];
        return { sent, remaining: 0, errors: [] };
      }),
    clearQueue: () =>
      run(() => {
        ctx.state.feedbackQueue = [];
      }),
  };
}
