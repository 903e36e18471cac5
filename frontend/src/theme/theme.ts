import {
  ActionIcon,
  Avatar,
  Badge,
  Button,
  Card,
  Container,
  Input,
  Modal,
  Notification,
  Paper,
  Select,
  Tabs,
  TextInput,
  createTheme,
  type MantineColorsTuple,
} from '@mantine/core';
import type { CSSProperties } from 'react';

const palette = (shades: string): MantineColorsTuple => shades.split(/,\s*/) as unknown as MantineColorsTuple;

const FONT = 'Inter, -apple-system, BlinkMacSystemFont, Segoe UI, Roboto, Helvetica, Arial, sans-serif';
const MONO = 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, Liberation Mono, Courier New, monospace';

const CONTAINER_SIZES: Record<string, number> = { xs: 540, sm: 720, md: 960, lg: 1140, xl: 1320 };

export const theme = createTheme({
  primaryColor: 'teal',
  defaultGradient: { from: 'teal.6', to: 'cyan.6', deg: 135 },
  fontFamily: FONT,
  fontFamilyMonospace: MONO,
  headings: {
    fontFamily: FONT,
    sizes: {
      h1: { fontSize: '2.5rem', lineHeight: '3rem', fontWeight: '700' },
      h2: { fontSize: '2rem', lineHeight: '2.5rem', fontWeight: '600' },
      h3: { fontSize: '1.5rem', lineHeight: '2rem', fontWeight: '600' },
      h4: { fontSize: '1.25rem', lineHeight: '1.875rem', fontWeight: '600' },
      h5: { fontSize: '1.125rem', lineHeight: '1.75rem', fontWeight: '600' },
      h6: { fontSize: '1rem', lineHeight: '1.5rem', fontWeight: '600' },
    },
  },
  defaultRadius: 'lg',
  radius: { xs: '0.25rem', sm: '0.5rem', md: '0.75rem', lg: '1rem', xl: '1.5rem', '2xl': '2rem' },
  spacing: { xs: '0.75rem', sm: '1rem', md: '1.5rem', lg: '2rem', xl: '2.5rem' },
  lineHeights: { xs: '1.25', sm: '1.375', md: '1.5', lg: '1.625', xl: '1.75' },
  shadows: {
    xs: '0 1px 2px 0 rgb(0 0 0 / 0.05)',
    sm: '0 1px 3px 0 rgb(0 0 0 / 0.1), 0 1px 2px -1px rgb(0 0 0 / 0.1)',
    md: '0 4px 6px -1px rgb(0 0 0 / 0.1), 0 2px 4px -2px rgb(0 0 0 / 0.1)',
    lg: '0 10px 15px -3px rgb(0 0 0 / 0.1), 0 4px 6px -4px rgb(0 0 0 / 0.1)',
    xl: '0 20px 25px -5px rgb(0 0 0 / 0.1), 0 8px 10px -6px rgb(0 0 0 / 0.1)',
    '2xl': '0 25px 50px -12px rgb(0 0 0 / 0.25)',
  },
  colors: {
    tarvoBlue: palette('#e8f1f5, #c7dde8, #a1c7d9, #78afc9, #4f96b8, #31688B, #285672, #1f4459, #163240, #0d1f27'),
    tarvoMint: palette('#e6fef7, #b3fce8, #80fad9, #4df8ca, #1af6bb, #00E9AB, #00ba8a, #008c68, #005d46, #002f23'),
    tarvoOrange: palette('#fee9e6, #fcc4bc, #fa9f92, #f87a68, #f6553e, #F94C30, #c73d26, #952e1c, #641f13, #320f09'),
    tarvoYellow: palette('#fffbeb, #fff5c7, #ffefa3, #ffe97f, #ffe35b, #FFDF5A, #ccb248, #998636, #665924, #332d12'),
    tarvoGray: palette('#eaeaeb, #cbcbcd, #acacae, #8d8d90, #6e6e71, #3D3D41, #313134, #252527, #18181a, #0c0c0d'),
    tarvoLightGray: palette('#fefefe, #fcfcfd, #f9f9fa, #f7f7f8, #f4f4f5, #F0F0F1, #c0c0c1, #909091, #606060, #303030'),
    blue: palette('#e6f2ff, #b3d9ff, #80bfff, #4da6ff, #1a8cff, #0073e6, #005bb3, #004080, #002d5c, #001a33'),
    slate: palette('#f8fafc, #f1f5f9, #e2e8f0, #cbd5e1, #94a3b8, #64748b, #475569, #334155, #1e293b, #0f172a'),
    teal: palette('#f0fdfa, #ccfbf1, #99f6e4, #5eead4, #2dd4bf, #14b8a6, #0d9488, #0f766e, #115e59, #134e4a'),
    cyan: palette('#ecfeff, #cffafe, #a5f3fc, #67e8f9, #22d3ee, #06b6d4, #0891b2, #0e7490, #155e75, #164e63'),
    success: palette('#f0fdf4, #dcfce7, #bbf7d0, #86efac, #4ade80, #22c55e, #16a34a, #15803d, #166534, #14532d'),
    error: palette('#fef2f2, #fee2e2, #fecaca, #fca5a5, #f87171, #ef4444, #dc2626, #b91c1c, #991b1b, #7f1d1d'),
    warning: palette('#fefce8, #fef9c3, #fef08a, #fde047, #facc15, #eab308, #ca8a04, #a16207, #854d0e, #713f12'),
  },
  components: {
    // Hover growth and press shrink of buttons live in global.css (pseudo-classes).
    Button: Button.extend({
      defaultProps: { radius: 'lg', size: 'lg' },
      styles: {
        root: {
          fontWeight: 600,
          fontSize: '1.125rem',
          minHeight: 48,
          height: 'auto',
          padding: '0.875rem 1.5rem',
          boxShadow: 'var(--mantine-shadow-md)',
          transition: 'transform 0.2s ease, box-shadow 0.2s ease, background-color 0.2s ease',
        },
      },
    }),
    Input: Input.extend({
      defaultProps: { radius: 'lg', size: 'lg' },
      // The side padding goes through the kit's variable, so an icon or a clear button in a section
      // still pushes the text past itself.
      styles: {
        wrapper: { '--input-padding': '1rem' } as CSSProperties,
        // The colour comes from global.css through the kit's variable: an inline colour would hide
        // the kit's error and focus colours.
        input: { borderWidth: 2, fontSize: '1.125rem', minHeight: 48, paddingBlock: '0.75rem' },
      },
    }),
    TextInput: TextInput.extend({ defaultProps: { radius: 'lg', size: 'lg' } }),
    Select: Select.extend({ defaultProps: { radius: 'lg', size: 'lg' } }),
    ActionIcon: ActionIcon.extend({
      defaultProps: { radius: 'md', variant: 'subtle', size: 'lg' },
      styles: { root: { minWidth: 48, minHeight: 48 } },
    }),
    Card: Card.extend({
      defaultProps: { radius: 'xl', shadow: 'lg', padding: 'xl' },
      styles: { root: { backgroundColor: 'white', fontSize: '1.125rem' } },
    }),
    Paper: Paper.extend({ defaultProps: { radius: 'lg', shadow: 'sm' } }),
    Modal: Modal.extend({
      defaultProps: { radius: 'lg', centered: true, overlayProps: { backgroundOpacity: 0.6, blur: 3 } },
      styles: { title: { fontSize: 'var(--mantine-font-size-xl)', fontWeight: 700 } },
    }),
    Notification: Notification.extend({
      defaultProps: { radius: 'lg', closeButtonProps: { size: 44, iconSize: 24 } },
      styles: {
        root: { boxShadow: 'var(--mantine-shadow-lg)', fontSize: '1.25rem', padding: '1.25rem' },
        title: { fontSize: '1.5rem', fontWeight: 600 },
        description: { fontSize: '1.125rem' },
        closeButton: { width: 44, height: 44, minWidth: 44, minHeight: 44 },
      },
    }),
    Badge: Badge.extend({ defaultProps: { radius: 'md', variant: 'light' } }),
    Tabs: Tabs.extend({ defaultProps: { radius: 'lg' } }),
    Avatar: Avatar.extend({ defaultProps: { radius: 'xl' } }),
    Container: Container.extend({
      vars: (_, props) => {
        const size = typeof props.size === 'string' ? CONTAINER_SIZES[props.size] : undefined;
        return { root: size ? { '--container-size': `${size}px` } : {} };
      },
      styles: {
        root: {
          backgroundColor: 'var(--mantine-color-slate-2)',
          paddingInline: 'var(--safe-padding, 1.5rem)',
          paddingBlock: '1rem',
        },
      },
    }),
  },
});
