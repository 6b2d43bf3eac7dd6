/** Utility classes are compiled from the page sources at build time. */
module.exports = {
  content: [__dirname + '/src/**/*.{ts,html}'],
  darkMode: ['class', '[data-theme="dark"]'],
  theme: { extend: {} },
  plugins: [],
};
