import { describe, expect, it } from 'vitest';
import { html, raw } from './markup';

describe('html', () => {
  it.each([
    ['a hostile file name', '<img src=x onerror=alert(1)>', '<b>&lt;img src=x onerror=alert(1)&gt;</b>'],
    ['quotes that would end an attribute', `"' onclick="x`, '<b>&quot;&#39; onclick=&quot;x</b>'],
    ['an ampersand that looks like an entity', '&lt;', '<b>&amp;lt;</b>'],
    ['a number', 42, '<b>42</b>'],
    ['nothing', undefined, '<b></b>'],
  ])('escapes %s', (_name, value, expected) => {
    expect(html`<b>${value}</b>`.toString()).toBe(expected);
  });

  it('keeps nested templates and raw markup, escaping only their values', () => {
    const item = (name: string) => html`<li>${name}</li>`;
    const list = html`<ul>${['<a>', 'b&c'].map(item)}</ul>${raw('<hr>')}`;
    expect(list.toString()).toBe('<ul><li>&lt;a&gt;</li><li>b&amp;c</li></ul><hr>');
  });

  it('renders a hostile value as text in the document', () => {
    const root = document.createElement('div');
    root.innerHTML = html`<p>${'<img src=x onerror=alert(1)>'}</p>`.toString();
    expect(root.querySelector('img')).toBeNull();
    expect(root.textContent).toBe('<img src=x onerror=alert(1)>');
  });
});
