import "./guide.css";
export { GuideWindow } from "./GuideWindow";
export { escapeHtml, renderGuideInline, renderGuideMarkdown, renderGuidePicture, resolveGuideImage } from "./markdown";
