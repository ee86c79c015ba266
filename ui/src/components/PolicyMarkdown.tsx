import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import "./PolicyMarkdown.css";

// react-markdown shows raw HTML as text and, through its default URL transform, empties every
// link and image address that is neither relative nor http(s), irc(s), mailto or xmpp.
const components: Components = {
  a: ({ node: _node, ...props }) => <a {...props} target="_blank" rel="noopener noreferrer" />,
  table: ({ node: _node, ...props }) => (
    <div className="md-table">
      <table {...props} />
    </div>
  ),
};

const remarkPlugins = [remarkGfm];

export function PolicyMarkdown({ children }: { children: string }) {
  return (
    <div className="markdown">
      <Markdown remarkPlugins={remarkPlugins} components={components}>
        {children}
      </Markdown>
    </div>
  );
}
